/*
 * Builds a btrfs file system in an image file, mounts it through a loop device and makes a
 * subvolume on it. The constructor runs the steps in order and stops at the first that fails,
 * leaving the reason in `why_`, which is empty only on full success. The destructor detaches the
 * mount if there was one. The device queries compare what stat reports for the subvolume with what
 * the kernel's mount table lists.
 */
#include "tests/support/btrfs_image.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.hpp"
#include "tests/support/tmpfs.hpp"

namespace test_support {

namespace {

constexpr std::chrono::milliseconds kToolTimeout{60'000};

// Where root's tools are, wherever the suite was started from.
const char* const kToolPath = "PATH=$PATH:/usr/sbin:/sbin &&";

// Runs a tool of btrfs-progs or util-linux: empty, or what went wrong.
std::string run_tool(const std::vector<std::string>& argv) {
    const RunResult result = run(in_shell(kToolPath, argv), "", kToolTimeout);
    if (result.exit_status == 0) {
        return {};
    }
    return argv.front() + " failed: " + result.err;
}

} // namespace

BtrfsImage::BtrfsImage(const std::filesystem::path& dir)
    : mount_point_(dir / "btrfs") {
    if (geteuid() != 0) {
        why_ = "mounting a file system takes root";
        return;
    }
    // `command -v` is built into the shell, so it has to run through /bin/sh, with the same
    // extended PATH that the tools get later.
    if (run({"/bin/sh", "-c",
             std::string(kToolPath) + " command -v mkfs.btrfs"},
            "", kToolTimeout)
            .exit_status != 0) {
        why_ = "mkfs.btrfs is not installed (Debian's btrfs-progs)";
        return;
    }
    // Comes before the mount, so that the mount is made in the test's own namespace and not in the
    // host's.
    if (const int error = own_mount_namespace()) {
        why_ = std::string("no mount namespace of the test's own: ") +
               std::strerror(error);
        return;
    }
    // The smallest image that mkfs.btrfs makes with its default features,
    // sparse: it takes a few MiB of disk.
    const std::filesystem::path image = dir / "btrfs.img";
    const int file = open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // 128 << 20 is 134,217,728 bytes, or 128 MiB. ftruncate sets the length without writing data.
    const bool sized = file >= 0 && ftruncate(file, 128 << 20) == 0;
    if (file >= 0) {
        close(file);
    }
    if (!sized) {
        why_ = std::string("no image file: ") + std::strerror(errno);
        return;
    }
    std::filesystem::create_directory(mount_point_);
    why_ = run_tool({"mkfs.btrfs", "-q", image.string()});
    if (why_.empty()) {
        why_ = run_tool(
            {"mount", "-o", "loop", image.string(), mount_point_.string()});
        if (!why_.empty()) {
            why_ =
                "the host lends no loop device to mount the image on: " + why_;
        }
    }
    if (!why_.empty()) {
        return;
    }
    // Set before the subvolume is made, so the destructor still detaches the mount when one of the
    // last two steps fails.
    mounted_ = true;
    root_ = mount_point_ / "sub";
    why_ = run_tool({"btrfs", "-q", "subvolume", "create", root_.string()});
    // Sets the mode explicitly, so that other users can enter whatever umask the tool ran under.
    if (why_.empty() && chmod(root_.c_str(), 0755) != 0) {
        why_ = std::string("chmod: ") + std::strerror(errno);
    }
}

BtrfsImage::~BtrfsImage() {
    if (mounted_) {
        // The loop device goes with the last reference to the mount.
        umount2(mount_point_.c_str(), MNT_DETACH);
    }
}

std::string BtrfsImage::devices_alike() const {
    struct stat status {};
    if (stat(root_.c_str(), &status) != 0) {
        return "cannot stat " + root_.string();
    }
    // Device 0 stands for no matching line in the table.
    if (table_device() == 0) {
        return "the mount is not in /proc/self/mountinfo";
    }
    return status.st_dev == table_device()
               ? "stat gives the table's own device"
               : std::string();
}

bool btrfs_required() {
    const char* const required = std::getenv("CHAIN_TRUNCATE_REQUIRE_BTRFS");
    // A variable that is set but empty counts as not set.
    return required != nullptr && *required != '\0';
}

dev_t BtrfsImage::table_device() const {
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ..."
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string device;
        std::string root_in_it;
        std::string point;
        fields >> id >> parent >> device >> root_in_it >> point;
        unsigned device_major = 0;
        unsigned device_minor = 0;
        // Only the line whose mount point is exactly this one counts, and its device field, such
        // as "0:45", has to give both numbers.
        if (point == mount_point_.string() &&
            // NOLINTNEXTLINE(cert-err34-c): a line that does not match is skipped
            std::sscanf(device.c_str(), "%u:%u", &device_major,
                        &device_minor) == 2) {
            return makedev(device_major, device_minor);
        }
    }
    return 0;
}

} // namespace test_support
