// POSIX side of record_open.hpp: every name judged through descriptors
// before the file is opened.
#include "platform/record_open.hpp"

#include "platform/read_stream.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Folders are only searched, which needs no read access; a file is judged
// from a descriptor that gives no access to it at all. A system without
// O_PATH (not Linux) cannot hold a link itself: there a link named dir.ref
// is not followed at all, and opening a FIFO to judge it releases a writer.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kJudgeFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kJudgeFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
#endif

// As the kernel bounds the links it follows for one path.
constexpr int kMaxLinks = 40;

// An error of the system's own, kept with the failure it caused.
OpenError failed(OpenFailure failure, int system_error = errno) {
    OpenError error;
    error.failure = failure;
    error.system_error = system_error;
    return error;
}

OpenError failed_to_reach(int system_error = errno) {
    return failed(system_error == ENOENT || system_error == ENOTDIR
                      ? OpenFailure::missing
                      : OpenFailure::cannot_open,
                  system_error);
}

// Opens the folder `path` one name at a time, each relative to the folder
// before it, so that no call sees more than one name: the system then
// resolves "..", symbolic links and permissions exactly as it would for the
// whole path.
Descriptor open_folder_by_parts(std::string_view path) {
    Descriptor folder;
    if (!path.empty() && path.front() == '/') {
        folder.reset(open("/", kFolderFlags));
        if (!folder) {
            return {};
        }
    }
    for (;;) {
        while (!path.empty() && path.front() == '/') {
            path.remove_prefix(1);
        }
        if (path.empty()) {
            return folder ? std::move(folder)
                          : Descriptor(open(".", kFolderFlags));
        }
        const std::size_t end = std::min(path.find('/'), path.size());
        const std::string name(path.substr(0, end));
        Descriptor next(openat(folder ? folder.get() : AT_FDCWD, name.c_str(),
                               kFolderFlags));
        if (!next) {
            return {};
        }
        folder = std::move(next);
        path.remove_prefix(end);
    }
}

// The project folder: all of `path` up to its last separator, which the
// record file's path always has. Folders on the way are followed.
Descriptor open_project_folder(std::string_view path, std::string& name) {
    const std::size_t last = path.rfind('/');
    name = std::string(path.substr(last + 1));
    const std::string folder(last == 0 ? "/" : path.substr(0, last));
    Descriptor opened(open(folder.c_str(), kFolderFlags));
    if (opened || errno != ENAMETOOLONG) {
        return opened;
    }
    return open_folder_by_parts(folder);
}

// The file reached from `name` in `folder`, judged before it is opened.
struct Judged {
    Descriptor file;   // the file itself, without access to it
    Descriptor folder; // the folder its last name stands in
    std::string name;  // that name
    struct stat status {};
};

// The target of the link that `link` (O_PATH | O_NOFOLLOW) stands for.
bool read_link_target(int link, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length =
            readlinkat(link, "", buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Whether `folder` holds a name that differs from `name` in case alone, as
// a file copied from a system that does not tell them apart leaves it;
// that name goes into `found`. A folder that cannot be read holds none.
bool name_in_other_case(int folder, const std::string& name,
                        std::string& found) {
    Descriptor listed(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed) {
        return false;
    }
    // The listing owns the descriptor once it is made.
    const auto close_listing = [](DIR* listing) {
        static_cast<void>(closedir(listing));
    };
    const std::unique_ptr<DIR, decltype(close_listing)> entries(
        fdopendir(listed.get()), close_listing);
    if (!entries) {
        return false;
    }
    static_cast<void>(listed.release());
    // One listing, read by this thread alone: readdir is safe so.
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(entries.get())) {
        const std::string_view entry_name(&entry->d_name[0]);
        if (strcasecmp(entry_name.data(), name.c_str()) == 0) {
            found = entry_name;
            return true;
        }
    }
    return false;
}

// Follows `name` from `folder` name by name, every symbolic link met read
// from a descriptor of the link itself, and judges where it leads: the
// links' owners against the runner and the file's owner, the file's type,
// and a file of several names against the owner of its folder.
OpenError judge(Descriptor folder, std::string name, Judged& judged) {
    std::vector<uid_t> link_owners;
    std::vector<std::string> rest{std::move(name)}; // names to go, last first
    for (;;) {
        std::string here = std::move(rest.back());
        rest.pop_back();
        if (here.empty() || here == ".") {
            if (rest.empty()) {
                // The folder itself is what the path names.
                here.assign(1, '.');
            } else {
                continue;
            }
        }
        Descriptor opened(openat(folder.get(), here.c_str(), kJudgeFlags));
        struct stat status {};
        if (!opened) {
            OpenError error = failed_to_reach();
            if (error.failure == OpenFailure::missing && errno == ENOENT) {
                if (!link_owners.empty()) {
                    error.hint = MissingHint::dangling_link;
                } else if (rest.empty() &&
                           name_in_other_case(folder.get(), here,
                                              error.other_name)) {
                    error.hint = MissingHint::case_differs;
                }
            }
            return error;
        }
        if (fstat(opened.get(), &status) != 0) {
            return failed(OpenFailure::cannot_open);
        }
        if (S_ISLNK(status.st_mode)) {
            std::string target;
            if (std::ssize(link_owners) == kMaxLinks) {
                return failed(OpenFailure::cannot_open, ELOOP);
            }
            if (!read_link_target(opened.get(), target)) {
                return failed(OpenFailure::cannot_open);
            }
            link_owners.push_back(status.st_uid);
            if (!target.empty() && target.front() == '/') {
                folder.reset(open("/", kFolderFlags));
                if (!folder) {
                    return failed(OpenFailure::cannot_open);
                }
            }
            // The target's names, in front of what was left.
            std::vector<std::string> names;
            for (std::size_t start = 0; start <= target.size();) {
                const std::size_t end =
                    std::min(target.find('/', start), target.size());
                names.push_back(target.substr(start, end - start));
                start = end + 1;
            }
            rest.insert(rest.end(), names.rbegin(), names.rend());
            continue;
        }
        if (!rest.empty()) {
            if (!S_ISDIR(status.st_mode)) {
                return failed_to_reach(ENOTDIR);
            }
            folder = std::move(opened);
            continue;
        }
        const uid_t runner = geteuid();
        if (std::any_of(link_owners.begin(), link_owners.end(),
                        [&](uid_t owner) {
                            return owner != runner && owner != status.st_uid;
                        })) {
            return failed(OpenFailure::foreign_link, EPERM);
        }
        if (!S_ISREG(status.st_mode)) {
            return failed(OpenFailure::not_regular, 0);
        }
        struct stat folder_status {};
        if (fstat(folder.get(), &folder_status) != 0) {
            return failed(OpenFailure::cannot_open);
        }
        if (status.st_nlink > 1 && status.st_uid != folder_status.st_uid) {
            return failed(OpenFailure::foreign_hard_link, EPERM);
        }
        judged.file = std::move(opened);
        judged.folder = std::move(folder);
        judged.name = std::move(here);
        judged.status = status;
        return {};
    }
}

// "/proc/self/fd/N": the file behind descriptor N, itself, whatever its
// names have become.
std::string proc_path(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

bool proc_is_mounted() {
    struct stat status {};
    return stat("/proc/self/fd", &status) == 0;
}

// Opens the file that `judged` stands for with `flags`, never anything
// else: through its descriptor where /proc is mounted; by its name, with no
// link followed, no FIFO waited for, and then only when it is the same file.
Descriptor reopen(const Judged& judged, int flags) {
    flags |= O_CLOEXEC | O_NOCTTY;
    if (proc_is_mounted()) {
        return Descriptor(open(proc_path(judged.file.get()).c_str(), flags));
    }
    Descriptor opened(openat(judged.folder.get(), judged.name.c_str(),
                             flags | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (!opened || fstat(opened.get(), &status) != 0) {
        return {};
    }
    if (status.st_dev != judged.status.st_dev ||
        status.st_ino != judged.status.st_ino) {
        errno = ESTALE; // replaced since it was judged
        return {};
    }
    const int now = fcntl(opened.get(), F_GETFL);
    if (now < 0 || fcntl(opened.get(), F_SETFL, now & ~O_NONBLOCK) != 0) {
        return {};
    }
    return opened;
}

// Judges the record file at `path` and opens it with `flags`.
Descriptor open_judged(const path_string& path, int flags, OpenError& error) {
    std::string name;
    Descriptor folder = open_project_folder(path, name);
    if (!folder) {
        error = failed_to_reach();
        // A project that is itself a file named like the record file: the
        // argument was the record file, not its folder.
        const std::string project = path.substr(0, path.rfind('/'));
        struct stat status {};
        if (errno == ENOTDIR && !project.empty() &&
            project.substr(project.rfind('/') + 1) == name &&
            stat(project.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            error.hint = MissingHint::record_file_given;
        }
        return {};
    }
    Judged judged;
    error = judge(std::move(folder), std::move(name), judged);
    if (error.failure != OpenFailure::none) {
        return {};
    }
    Descriptor opened = reopen(judged, flags);
    if (!opened) {
        error = failed(OpenFailure::cannot_open);
    }
    return opened;
}

} // namespace

File open_for_update(const path_string& path, OpenError& error) {
    Descriptor descriptor = open_judged(path, O_RDWR, error);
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
    Descriptor descriptor = open_judged(path, O_RDONLY, error);
    if (!descriptor) {
        return nullptr;
    }
    File stream = read_stream_on(std::move(descriptor), "rb");
    if (!stream) {
        error = failed(OpenFailure::cannot_open);
    }
    return stream;
}

bool writable(std::FILE* stream, int& system_error) {
    const int descriptor = fileno(stream);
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
