#include "tests/support/tmpfs.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <utility>

namespace test_support {

Tmpfs::Tmpfs(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directory(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
    error_ = mounted_ ? 0 : errno;
}

Tmpfs::~Tmpfs() {
    if (mounted_) {
        umount2(path_.c_str(), MNT_DETACH);
    }
}

} // namespace test_support
