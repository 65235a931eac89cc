// Another process that does one thing over and over while the object lives,
// counting how often it was done and how often it failed, as a program
// racing the one under test would: a child started with fork, optionally
// as another user (nobody). The counts live in memory the two processes
// share, so the test reads them as they grow. POSIX only.
#pragma once

#include <functional>

namespace test_support {

struct LoopCounts {
    long done = 0;   // steps that did what they tried
    long failed = 0; // steps that did not
};

class LoopingChild {
  public:
    // Starts the child, which calls `step` until the object goes; `step`
    // runs in the child after fork, so it uses the system's calls only.
    // With `as_other_user`, the child first becomes the user nobody (which
    // takes root). Throws when the child cannot be started.
    LoopingChild(const std::function<bool()>& step, bool as_other_user);
    ~LoopingChild();
    LoopingChild(const LoopingChild&) = delete;
    LoopingChild& operator=(const LoopingChild&) = delete;
    LoopingChild(LoopingChild&&) = delete;
    LoopingChild& operator=(LoopingChild&&) = delete;

    // The counts so far.
    [[nodiscard]] LoopCounts counts() const;
    // Stops the child and waits for it; the counts stay readable.
    LoopCounts stop();

  private:
    struct Shared;
    Shared* shared_ = nullptr;
    int child_ = -1;
};

} // namespace test_support
