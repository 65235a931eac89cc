// A fresh tmpfs mounted on a new folder while the object lives, as root may
// mount one: a file system of the test's own, whose inode numbers start
// again from the bottom. POSIX only.
#pragma once

#include <filesystem>

namespace test_support {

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

  private:
    std::filesystem::path path_;
    int error_ = 0;
};

} // namespace test_support
