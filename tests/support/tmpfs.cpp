#include "tests/support/tmpfs.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <utility>

namespace test_support {

namespace {

// Makes the folder `path` and mounts a tmpfs on it: 0, or the mount's errno.
int mount_tmpfs(const std::filesystem::path& path) {
    std::filesystem::create_directory(path);
    return mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0 ? 0
                                                                    : errno;
}

} // namespace

Tmpfs::Tmpfs(std::filesystem::path path)
    : path_(std::move(path)), error_(mount_tmpfs(path_)) {}

Tmpfs::~Tmpfs() {
    if (mounted()) {
        umount2(path_.c_str(), MNT_DETACH);
    }
}

} // namespace test_support
