// A fresh tmpfs mounted on a new folder while the object lives, as root may
// mount one: a file system of the test's own, whose inode numbers start
// again from the bottom. It is mounted in a mount namespace that the test
// process enters for its mounts, so that no other process sees it and
// none of it outlives the test, however the test ends. Linux only.
#pragma once

#include <filesystem>

namespace test_support {

// Moves this process, once, into a mount namespace of its own, whose mounts
// reach no other namespace (propagation private, from / down): whatever
// ends the test, its mounts end with the process, and no folder of it is
// left behind busy. The programs the test starts are born in it too. 0, or
// the errno of the step that failed.
int own_mount_namespace();

class Tmpfs {
  public:
    // Makes the folder `path` and mounts a tmpfs on it; mounted() tells
    // whether this process could.
    explicit Tmpfs(std::filesystem::path path);
    // Unmounts it again, however the test ends.
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    Tmpfs(Tmpfs&&) = delete;
    Tmpfs& operator=(Tmpfs&&) = delete;

    [[nodiscard]] bool mounted() const { return error_ == 0; }
    // The mount's errno where it failed.
    [[nodiscard]] int error() const { return error_; }

    // Mounts it again read-only, with what it holds: 0, or the errno.
    [[nodiscard]] int remount_read_only() const;

  private:
    std::filesystem::path path_;
    int error_ = 0;
};

} // namespace test_support
