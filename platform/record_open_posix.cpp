// POSIX side of record_open.hpp, its second room: the file judged
// (record_judge_posix.cpp) opened as it was judged, looked up in one call
// where no link lies on its path, through /proc or its handle, after
// another program's lease is looked for; and whether it may be written.
#include "platform/record_open.hpp"

#include "platform/claims.hpp"
#include "platform/read_stream.hpp"
#include "platform/record_judge_posix.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Judges `path` in one call where no symbolic link lies anywhere on it:
// the kernel looks the whole path up from the root or the current folder,
// as the walk above would, and refuses every link (RESOLVE_NO_SYMLINKS);
// the last name, dir.ref, is held itself, not followed. True with the file
// and its status in `judged` (but no folder) where that finds a regular
// file of one name, which the walk would have judged the same, through the
// same names. False where the walk has something to judge or to tell: a
// link anywhere, a file of several names or of another kind, any failure
// of the call; and on a system without openat2, which is then not asked
// again.
bool judge_at_once(const path_string& path, Judged& judged) {
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    static std::atomic<bool> unavailable{false};
    if (unavailable.load(std::memory_order_relaxed)) {
        return false;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kJudgeFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const auto opened =
        syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (opened < 0) {
        // Not there, or refused by a filter of system calls: an old kernel,
        // an old container's.
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            unavailable.store(true, std::memory_order_relaxed);
        }
        return false;
    }
    Descriptor file(static_cast<int>(opened));
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_nlink != 1) {
        return false;
    }
    judged.file = std::move(file);
    judged.status = status;
    return true;
#else
    static_cast<void>(path);
    static_cast<void>(judged);
    return false;
#endif
}

// "/proc/self/fd/N": the file behind descriptor N, itself, whatever its
// names have become.
std::string proc_path(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// Asked once a run: /proc does not come and go under a program.
bool proc_is_mounted() {
    static const bool mounted = [] {
        struct stat status {};
        return stat("/proc/self/fd", &status) == 0;
    }();
    return mounted;
}

// The folder of this process's descriptors in /proc, held while files are
// found in one call each (judge_at_once): a file is then opened again by
// its number alone, which spares looking up /proc/self/fd for every one.
// The walk name by name lets it go, as that walk holds a folder of its own
// (last_reached), and a file found in one call lets that folder go: one of
// the two is held at a time. A child of a fork forgets it, since there it
// would be the parent's.
Descriptor& proc_fds() {
    thread_local Descriptor fds;
    return fds;
}

// Run by fork() in the child, as an ordinary call of the thread that
// forked, before fork() returns there: no signal handler's state, so it
// needs no fence.
extern "C" void forget_proc_fds() {
    proc_fds().reset();
}

// Opens the file behind `descriptor` through /proc with `flags`.
int open_through_proc(int descriptor, int flags) {
    Descriptor& fds = proc_fds();
    if (fds) {
        const int opened =
            openat(fds.get(), std::to_string(descriptor).c_str(), flags);
        if (opened >= 0 || errno != EMFILE) {
            return opened;
        }
        fds.reset(); // its descriptor is the one missing
    }
    return open(proc_path(descriptor).c_str(), flags);
}

// Holds proc_fds(), where it can be had.
void hold_proc_fds() {
    Descriptor& fds = proc_fds();
    if (fds) {
        return;
    }
    static const bool forgotten_in_children =
        pthread_atfork(nullptr, nullptr, forget_proc_fds) == 0;
    if (forgotten_in_children) {
        fds.reset(open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
}

// Opens the file that `judged` stands for from the handle the file system
// gives it, where the runner may (CAP_DAC_READ_SEARCH, which root has):
// that is the judged file itself, whatever its names have become. -1 with
// errno set otherwise.
int open_by_handle(const Judged& judged, int flags) {
#ifdef MAX_HANDLE_SZ
    // A file_handle ends in its bytes, of a length it gives itself.
    alignas(file_handle)
        std::array<unsigned char, sizeof(file_handle) + MAX_HANDLE_SZ>
            storage{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* const handle = reinterpret_cast<file_handle*>(storage.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (name_to_handle_at(judged.file.get(), "", handle, &mount_id,
                          AT_EMPTY_PATH) != 0) {
        return -1;
    }
    // The handle is read on the file system of the descriptor it is given,
    // which may not be one of O_PATH: the folder's, opened for reading,
    // and only when it is the file's own file system (a file mounted over
    // the name lies on another).
    struct stat folder_status {};
    if (fstat(judged.folder.get(), &folder_status) != 0) {
        return -1;
    }
    if (folder_status.st_dev != judged.status.st_dev) {
        errno = EXDEV;
        return -1;
    }
    const Descriptor mount(
        openat(judged.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!mount) {
        return -1;
    }
    return open_by_handle_at(mount.get(), handle, flags);
#else
    static_cast<void>(judged);
    static_cast<void>(flags);
    errno = ENOSYS;
    return -1;
#endif
}

// Opens the file that `judged` stands for with `flags`, never anything
// else: through its descriptor where /proc is mounted, or else from its
// handle where the runner may; otherwise by its name, with no link
// followed, and then only when it is the same file. Nothing waits in the
// open: not for a FIFO's writer, nor for another program's lease, which
// comes back as EWOULDBLOCK.
Descriptor reopen(const Judged& judged, int flags) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    Descriptor opened;
    if (proc_is_mounted()) {
        opened.reset(open_through_proc(judged.file.get(), flags));
    } else {
        opened.reset(open_by_handle(judged, flags));
        if (!opened &&
            (errno == EPERM || errno == EACCES || errno == EXDEV ||
             errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            // The name, which a FIFO or a device swapped in meanwhile would
            // answer to: opened without waiting, then refused.
            opened.reset(openat(judged.folder.get(), judged.name.c_str(),
                                flags | O_NOFOLLOW));
            struct stat status {};
            if (opened && fstat(opened.get(), &status) != 0) {
                return {};
            }
            if (opened && (status.st_dev != judged.status.st_dev ||
                           status.st_ino != judged.status.st_ino)) {
                errno = ESTALE; // replaced since it was judged
                return {};
            }
        }
    }
    if (!opened) {
        return {};
    }
    // The status flags it was opened with, but for the one that kept the
    // open from waiting, on the descriptor that changes the file. A read of
    // a regular file never waits, with the flag or without it: a descriptor
    // that only reads keeps it, and the call it would cost is saved.
    if ((flags & O_ACCMODE) != O_RDONLY &&
        fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {};
    }
    return opened;
}

// Judges the record file at `path` and opens it with `flags`; its length as
// it was judged, a regular file, in `length`.
Descriptor open_judged(const path_string& path, int flags, OpenError& error,
                       std::int64_t& length) {
    Judged judged;
    // The file is opened again through /proc, so its folder is not needed
    // there.
    if (proc_is_mounted() && judge_at_once(path, judged)) {
        forget_reached_folder();
        hold_proc_fds();
        error = {};
    } else {
        judged = Judged{};
        proc_fds().reset();
        error = judge(path, judged);
    }
    if (error.failure != OpenFailure::none) {
        // A project that is itself a file named like the record file: the
        // argument was the record file, not its folder.
        const std::string project = path.substr(0, path.rfind('/'));
        const std::string name = path.substr(path.rfind('/') + 1);
        struct stat status {};
        if (error.system_error == ENOTDIR && !project.empty() &&
            project.substr(project.rfind('/') + 1) == name &&
            stat(project.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            error.hint = MissingHint::record_file_given;
        }
        return {};
    }
    if (proc_is_mounted()) {
        // The file is opened through its own descriptor: its folder is done
        // with, and the descriptor free again.
        judged.folder.reset();
    }
    // Any open breaks another program's write lease, one for reading
    // too: where the kernel's table shows a lease, the file is not opened.
    if (leased_elsewhere(judged.file.get(), judged.status)) {
        error = failed(OpenFailure::in_use, EWOULDBLOCK);
        return {};
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
        // Decided before anything is opened for writing: that open alone
        // would break another program's lease, read leases too, though the
        // repair then left the file alone.
        Descriptor reading = reopen(judged, O_RDONLY);
        if (!reading) {
            // The repair leaves the file alone either way and says
            // nothing: only its reason differs, which nothing outside
            // shows (chain_check opens for reading, below).
            error = failed(errno == EWOULDBLOCK ? OpenFailure::in_use
                                                : OpenFailure::cannot_open);
            return {};
        }
        const bool disturbs = writing_disturbs(reading.get());
        // Closed first: an open of the process's own would keep the
        // repair's lease from being granted.
        reading.reset();
        if (disturbs) {
            error = failed(OpenFailure::in_use, EWOULDBLOCK);
            return {};
        }
    }
    Descriptor opened = reopen(judged, flags);
    if (!opened) {
        // A lease another program holds, which the open would wait for.
        error = failed(errno == EWOULDBLOCK ? OpenFailure::in_use
                                            : OpenFailure::cannot_open);
    }
    length = static_cast<std::int64_t>(judged.status.st_size);
    return opened;
}

} // namespace

// An error of the system's own, kept with the failure it caused.
OpenError failed(OpenFailure failure, int system_error) {
    OpenError error;
    error.failure = failure;
    error.system_error = system_error;
    return error;
}

File open_for_update(const path_string& path, OpenError& error) {
    std::int64_t length = 0;
    Descriptor descriptor = open_judged(path, O_RDWR, error, length);
    if (!descriptor) {
        return nullptr;
    }
    File stream = read_stream_on(std::move(descriptor), "r+b");
    if (!stream) {
        error = failed(OpenFailure::cannot_open);
    }
    return stream;
}

File open_for_reading(const path_string& path, OpenError& error) {
    std::int64_t length = 0;
    Descriptor descriptor = open_judged(path, O_RDONLY, error, length);
    if (!descriptor) {
        return nullptr;
    }
    // The walk's first question, the file's type and length, is answered
    // from the judgement just made, which cannot differ from a second fstat
    // but by a change that the walk meets anyway (read_stream_on). The
    // repair asks again: its length must be seen under its lease.
    File stream = read_stream_on(std::move(descriptor), "rb", length);
    if (!stream) {
        error = failed(OpenFailure::cannot_open);
    }
    return stream;
}

bool writable(std::FILE* stream, int& system_error) {
    const int descriptor = fileno(stream);
    // access(2) on the file itself, with or without /proc: its mode bits,
    // its ACL, and the mount's read-only flag, as they apply to the runner.
    if (faccessat(descriptor, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        system_error = errno;
        return false;
    }
    // A kernel before Linux 5.8 asks by a name.
    if (proc_is_mounted()) {
        // access(2) follows the magic link to the file itself, and answers
        // for the mount's read-only flag too.
        if (faccessat(AT_FDCWD, proc_path(descriptor).c_str(), W_OK,
                      AT_EACCESS) == 0) {
            return true;
        }
        system_error = errno;
        return false;
    }
    struct statvfs file_system {};
    if (fstatvfs(descriptor, &file_system) == 0 &&
        (file_system.f_flag & ST_RDONLY) != 0) {
        system_error = EROFS;
        return false;
    }
    return true;
}

} // namespace platform
