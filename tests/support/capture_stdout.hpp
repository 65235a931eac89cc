// Captures what this process writes to its standard output, at the level of
// the descriptor, so that stdio's own buffering is part of what is tested.
#pragma once

#include <cstdio>
#include <string>

namespace test_support {

class CaptureStdout {
  public:
    CaptureStdout();
    ~CaptureStdout();
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;
    CaptureStdout(CaptureStdout&&) = delete;
    CaptureStdout& operator=(CaptureStdout&&) = delete;

    // Ends the capture and returns everything written meanwhile.
    std::string finish();

  private:
    std::FILE* sink_ = nullptr;
    int saved_descriptor_ = -1;
};

} // namespace test_support
