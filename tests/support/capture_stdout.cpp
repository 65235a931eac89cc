/*
 * Points the descriptor of standard output at a temporary stream and keeps a duplicate of the old
 * one, which finish() puts back before it reads the text. The destructor finishes a capture that
 * is still open.
 */
#include "tests/support/capture_stdout.hpp"

#include <stdexcept>

#include "tests/support/temp_dir.hpp"

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

namespace test_support {

CaptureStdout::CaptureStdout()
    : sink_(temporary_stream()), saved_descriptor_(dup(fileno(stdout))) {
    // What stdio still holds belongs to the output before the capture.
    static_cast<void>(std::fflush(stdout));
    if (sink_ == nullptr || saved_descriptor_ < 0 ||
        dup2(fileno(sink_), fileno(stdout)) < 0) {
        throw std::runtime_error("cannot capture standard output");
    }
}

CaptureStdout::~CaptureStdout() {
    if (sink_ != nullptr) {
        finish();
    }
}

std::string CaptureStdout::finish() {
    // Text still in stdio's buffer has to reach the sink before the descriptor is switched back,
    // or it would go to the real output.
    static_cast<void>(std::fflush(stdout));
    dup2(saved_descriptor_, fileno(stdout));
    close(saved_descriptor_);
    std::string text;
    std::rewind(sink_);
    for (int c = std::getc(sink_); c != EOF; c = std::getc(sink_)) {
        text += static_cast<char>(c);
    }
    static_cast<void>(std::fclose(sink_));
    sink_ = nullptr;
    return text;
}

} // namespace test_support
