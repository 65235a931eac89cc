/*
 * Runs a callback over and over in a forked child and tallies its results in an anonymous shared
 * mapping, made before the fork so that both processes see the same atomics. The child looks at
 * the stop flag only between steps, so stopping waits for the step under way to return. The counts
 * stay readable after that, until the object goes.
 */
#include "tests/support/looping_child.hpp"

#include <grp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace test_support {

struct LoopingChild::Shared {
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
};

namespace {

// The user "nobody" on Debian; any user but root serves.
constexpr unsigned kOtherUser = 65534;

} // namespace

LoopingChild::LoopingChild(const std::function<bool()>& step,
                           bool as_other_user) {
    // No file behind it: MAP_ANONYMOUS asks for a descriptor of -1.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                        // cppcheck-suppress invalidFunctionArg
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    shared_ = new (memory) Shared;
    child_ = fork();
    if (child_ == 0) {
        // Groups first, user last: after setuid the child would no longer have the right to change
        // its groups.
        if (as_other_user &&
            (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 ||
             setuid(kOtherUser) != 0)) {
            _exit(1);
        }
        shared_->started = true;
        while (!shared_->stop) {
            ++(step() ? shared_->done : shared_->failed);
        }
        // Skips the exit handlers and the stdio buffers copied from the parent.
        _exit(0);
    }
    if (child_ < 0) {
        // The destructor does not run when the constructor throws, so the mapping is released
        // here.
        munmap(shared_, sizeof(Shared));
        throw std::runtime_error("fork failed");
    }
    // Until the child runs as it should, or has given up.
    for (int i = 0; i < 5000 && !shared_->started; ++i) {
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            munmap(shared_, sizeof(Shared));
            throw std::runtime_error("the looping child could not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopingChild::~LoopingChild() {
    stop();
    munmap(shared_, sizeof(Shared));
}

LoopCounts LoopingChild::counts() const {
    return {shared_->done.load(), shared_->failed.load()};
}

LoopCounts LoopingChild::stop() {
    shared_->stop = true;
    // False on a second call, such as the destructor's after an earlier stop, so the child is
    // reaped once.
    if (child_ > 0) {
        int status = 0;
        static_cast<void>(waitpid(child_, &status, 0));
        child_ = -1;
    }
    return counts();
}

} // namespace test_support
