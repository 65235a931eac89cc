// A btrfs file system of the test's own while the object lives: an image
// file made with mkfs.btrfs, mounted through a loop device in the mount
// namespace that the test process enters for its mounts (tmpfs.hpp), with
// a subvolume on it to hold the test's files. On btrfs, stat gives each
// subvolume a device of its own, while the kernel's tables of mounts and of
// locks name the file system's. Where the host cannot lend all of that,
// unavailable() says why. Linux only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace test_support {

class BtrfsImage {
  public:
    // Makes the image below `dir` and mounts it there.
    explicit BtrfsImage(const std::filesystem::path& dir);
    ~BtrfsImage();
    BtrfsImage(const BtrfsImage&) = delete;
    BtrfsImage& operator=(const BtrfsImage&) = delete;
    BtrfsImage(BtrfsImage&&) = delete;
    BtrfsImage& operator=(BtrfsImage&&) = delete;

    // Why there is no file system to use; empty where there is one.
    [[nodiscard]] const std::string& unavailable() const { return why_; }
    // The subvolume, open to every user.
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    // The file system's device, as /proc/self/mountinfo lists its mount.
    [[nodiscard]] dev_t table_device() const;
    // Why the case the image is made for does not happen here: the device
    // that stat gives root() is the table's, or either cannot be had. Empty
    // where the two differ, as on btrfs.
    [[nodiscard]] std::string devices_alike() const;

  private:
    std::filesystem::path mount_point_;
    std::filesystem::path root_;
    bool mounted_ = false;
    std::string why_;
};

// Whether the run asks that the btrfs tests run, not skip: set where the
// host is known to lend what they need (CHAIN_TRUNCATE_REQUIRE_BTRFS).
bool btrfs_required();

} // namespace test_support
