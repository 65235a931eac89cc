#include "tests/support/child_process.hpp"

#include <stdexcept>

#include "tests/support/child_process_native.hpp"

namespace test_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : native_(start_native(argv)) {
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        readers_[i] = std::thread([this, i] { collect(i); });
    }
}

ChildProcess::~ChildProcess() {
    static_cast<void>(wait_for_exit(milliseconds(0)));
    close_native_stdin(*native_);
}

void ChildProcess::collect(std::size_t stream_number) {
    std::array<char, 4096> chunk{};
    for (;;) {
        const long count = read_native_output(*native_, stream_number,
                                              chunk.data(), chunk.size());
        if (count <= 0) {
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            output_[stream_number].append(chunk.data(),
                                          static_cast<std::size_t>(count));
        }
        output_arrived_.notify_all();
    }
}

void ChildProcess::write_stdin(std::string_view text) {
    write_native_stdin(*native_, text);
}

void ChildProcess::close_stdin() {
    close_native_stdin(*native_);
}

bool ChildProcess::wait_for_stdout(std::string_view text,
                                   milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return output_arrived_.wait_for(lock, timeout, [&] {
        return output_[0].find(text) != std::string::npos;
    });
}

std::optional<int> ChildProcess::wait_for_exit(milliseconds timeout) {
    if (!ended_) {
        exit_status_ = wait_native(*native_, timeout);
        if (!exit_status_) {
            kill_native(*native_);
        }
        ended_ = true;
        // The pipes end with the child; wait for the last bytes.
        for (std::thread& reader : readers_) {
            reader.join();
        }
    }
    return exit_status_;
}

std::string ChildProcess::stdout_text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return output_[0];
}

std::string ChildProcess::stderr_text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return output_[1];
}

RunResult run(const std::vector<std::string>& argv, std::string_view input,
              milliseconds timeout) {
    ChildProcess child(argv);
    child.write_stdin(input);
    child.close_stdin();
    RunResult result;
    result.exit_status = child.wait_for_exit(timeout);
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
}

} // namespace test_support
