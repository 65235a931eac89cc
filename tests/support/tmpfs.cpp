/*
 * Mounts a small tmpfs in a mount namespace private to the process, entering that namespace first,
 * and keeps the errno of a failed step for the caller to ask about.
 */
#include "tests/support/tmpfs.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <utility>

namespace test_support {

int own_mount_namespace() {
    // Run at the first call only; later calls return the same result, a failure included.
    static const int error = [] {
        // Made private only after unshare, so that the original namespace's propagation is
        // untouched.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return errno;
        }
        return 0;
    }();
    return error;
}

namespace {

// Makes the folder `path` and mounts a tmpfs on it: 0, or the errno of the
// step that failed.
int mount_tmpfs(const std::filesystem::path& path) {
    std::filesystem::create_directory(path);
    if (const int error = own_mount_namespace()) {
        return error;
    }
    return mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0 ? 0
                                                                    : errno;
}

} // namespace

Tmpfs::Tmpfs(std::filesystem::path path)
    : path_(std::move(path)), error_(mount_tmpfs(path_)) {}

Tmpfs::~Tmpfs() {
    if (mounted()) {
        // MNT_DETACH lets the unmount succeed while files on it are still open.
        umount2(path_.c_str(), MNT_DETACH);
    }
}

int Tmpfs::remount_read_only() const {
    return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                 "size=1m") == 0
               ? 0
               : errno;
}

} // namespace test_support
