/*
 * Forks a child that opens a FIFO for writing, reports over a private pipe once that open has
 * returned, and then writes its data. The parent never reads the report: waiting only polls for
 * it, so the answer stays the same however often it is asked. waiting and blocked belong before
 * read_all, which releases the writer, reaps it and sets child_ to -1 so that the destructor has
 * nothing left to kill.
 */
#include "tests/support/fifo_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/child_process.hpp"

namespace test_support {

FifoWriter::FifoWriter(const std::filesystem::path& fifo,
                       const std::string& data)
    : fifo_(fifo) {
    std::array<int, 2> opened{};
    if (pipe(opened.data()) != 0) {
        throw std::runtime_error("pipe failed");
    }
    child_ = fork();
    if (child_ == 0) {
        close(opened[0]);
        const int writer = open(fifo.c_str(), O_WRONLY);
        if (writer < 0) {
            _exit(1);
        }
        const char mark = 'o';
        // Sent after the open and before the data, so the parent can tell a writer held in its
        // open from one that got past it.
        if (write(opened[1], &mark, 1) != 1) {
            _exit(3);
        }
        // A write to a FIFO whose reader went ends the writer by SIGPIPE,
        // as it would end the real one.
        const ssize_t written = write(writer, data.data(), data.size());
        _exit(written == static_cast<ssize_t>(data.size()) ? 0 : 2);
    }
    // With this copy closed, a child that dies without its mark hangs up the pipe, and poll no
    // longer reports it as waiting.
    close(opened[1]);
    opened_ = opened[0];
    if (child_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

FifoWriter::~FifoWriter() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        int status = 0;
        static_cast<void>(waitpid(child_, &status, 0));
    }
    close(opened_);
}

bool FifoWriter::waiting() const {
    pollfd opened{opened_, POLLIN, 0};
    // A timeout of 0 only looks. The result is 0 when there is neither a mark nor a hang-up.
    return poll(&opened, 1, 0) == 0;
}

bool FifoWriter::blocked() const {
    for (int i = 0; i < 5000; ++i) {
        if (process_state(child_) == 'S') {
            // Asked again after the sleep was seen, since a reader may have come in the meantime.
            return waiting();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string FifoWriter::read_all() {
    // O_NONBLOCK lets this open return even when no writer is there yet. It must come before
    // waitpid, as it is what releases the writer.
    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader < 0) {
        throw std::runtime_error("cannot open the FIFO for reading");
    }
    // Until the writer is done: its end of the FIFO then closes.
    int status = 0;
    // Nothing is read until the writer has ended, so its data has to fit in the FIFO's buffer. The
    // open reader keeps the bytes there.
    static_cast<void>(waitpid(child_, &status, 0));
    child_ = -1;
    std::string data;
    std::array<char, 256> chunk{};
    for (ssize_t count = 0;
         (count = read(reader, chunk.data(), chunk.size())) > 0;) {
        data.append(chunk.data(), static_cast<std::size_t>(count));
    }
    close(reader);
    return data;
}

} // namespace test_support
