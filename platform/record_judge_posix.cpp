// POSIX side of record_open.hpp, its first room: a path judged name by
// name through descriptors, before anything is opened. The open that
// follows is record_open_posix.cpp's.
#include "platform/record_judge_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
namespace {

// As the kernel bounds the links it follows for one path.
constexpr int kMaxLinks = 40;

// A name on the way not looked up: missing where the system says so.
OpenError failed_to_reach(int system_error = errno) {
    return failed(system_error == ENOENT || system_error == ENOTDIR
                      ? OpenFailure::missing
                      : OpenFailure::cannot_open,
                  system_error);
}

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

// Whether `folder` holds a name that `matches` takes; the first goes into
// `found`. A folder that cannot be read holds none.
template <typename Matches>
bool name_in_folder(int folder, std::string& found, Matches matches) {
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
        if (matches(entry_name)) {
            found = entry_name;
            return true;
        }
    }
    return false;
}

// Whether `folder` holds a name that differs from `name` in case alone, as
// a file copied from a system that does not tell them apart leaves it;
// that name goes into `found`.
bool name_in_other_case(int folder, const std::string& name,
                        std::string& found) {
    return name_in_folder(folder, found, [&name](std::string_view entry) {
        return strcasecmp(std::string(entry).c_str(), name.c_str()) == 0;
    });
}

// `name` without the blanks (spaces and tabs) at its ends.
std::string_view without_end_blanks(std::string_view name) {
    const std::size_t first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

// Whether `folder` holds a name that differs from `name` in the blanks at
// its ends alone, as a name pasted with a blank too many leaves it; that
// name goes into `found`.
bool name_with_other_blanks(int folder, const std::string& name,
                            std::string& found) {
    const std::string_view bare = without_end_blanks(name);
    return !bare.empty() &&
           name_in_folder(folder, found, [&](std::string_view entry) {
               return entry != name && without_end_blanks(entry) == bare;
           });
}

// One step of the walk along a path: a name to look up, or, once the names
// of a link's target have all been looked up, the check of that link's
// owner against the owner of what it led to.
struct Step {
    std::string name;
    bool record_name = false;  // the record file's own name, the path's last
    bool project_name = false; // the name before it: the project's own
    bool link_check = false;
    uid_t link_owner = 0;
};

// The folder that holds the last project judged, as its path's walk reached
// it. Projects are mostly given by the thousand from one folder: the walk
// to the next one in the same folder starts from there, not from the root,
// and the folders above it are looked up once a run. It is the folder that
// was judged, whatever has become of its names meanwhile.
struct ReachedFolder {
    std::string path; // the path's text before the project's own name
    Descriptor folder;
    int links = 0; // links followed on the way there
};
ReachedFolder& last_reached() {
    thread_local ReachedFolder reached;
    return reached;
}

// Where a walk stands: a folder it opened itself, or the one it started
// from, which belongs to last_reached().
class WalkFolder {
  public:
    void start_from(int borrowed) { borrowed_ = borrowed; }
    // The walk moves on to `opened` (-1: an open that failed).
    void reset(int opened) {
        owned_.reset(opened);
        borrowed_ = -1;
    }
    WalkFolder& operator=(Descriptor&& opened) {
        owned_ = std::move(opened);
        borrowed_ = -1;
        return *this;
    }
    [[nodiscard]] int get() const { return owned_ ? owned_.get() : borrowed_; }
    explicit operator bool() const { return get() >= 0; }
    // A descriptor of the folder of the walk's own, to be kept.
    Descriptor take() {
        return owned_ ? std::move(owned_)
                      : Descriptor(fcntl(borrowed_, F_DUPFD_CLOEXEC, 0));
    }

  private:
    Descriptor owned_;
    int borrowed_ = -1;
};

// The text of `path` before its last two names, the project's own and the
// record file's: empty where there is no folder above the project to look
// up.
std::string_view above_project(std::string_view path) {
    const std::size_t record = path.rfind('/');
    if (record == std::string_view::npos || record == 0) {
        return {};
    }
    const std::size_t project = path.rfind('/', record - 1);
    return project == std::string_view::npos || project == 0
               ? std::string_view{}
               : path.substr(0, project + 1);
}

// `folder`'s path and `name` in it, one name further down.
std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path.append(name);
    return path;
}

// Whether a symbolic link that `link_owner` made is followed by the runner
// to what `target_owner` owns: a link of root's, of the runner's own, or of
// the owner of what it leads to. Anyone else's link could lead the runner
// where its maker may not go.
bool follows(uid_t link_owner, uid_t target_owner) {
    return link_owner == 0 || link_owner == geteuid() ||
           link_owner == target_owner;
}

// Another name of a file, or of a symbolic link, may have been made by
// anyone who may write a folder it stands in: a name of the runner's file,
// or of root's link to it, put in a user's folder, would have the runner
// cut what that user chose. What the name of `status` in `folder` is
// refused for, where the thing has several names and that is someone
// else's doing: its owner is not the folder's (foreign_hard_link), or
// others may write the folder (shared_hard_link); cannot_open, with errno
// set, where the folder cannot be looked at; none otherwise.
OpenFailure second_name_refused(int folder, const struct stat& status) {
    if (status.st_nlink <= 1) {
        return OpenFailure::none;
    }
    struct stat folder_status {};
    if (fstat(folder, &folder_status) != 0) {
        return OpenFailure::cannot_open;
    }
    if (status.st_uid != folder_status.st_uid) {
        return OpenFailure::foreign_hard_link;
    }
    if ((folder_status.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0) {
        return OpenFailure::shared_hard_link;
    }
    return OpenFailure::none;
}

// The names of `path`, last first, as a walk takes them off the end.
void push_names(std::vector<Step>& steps, std::string_view path,
                bool record_name_last) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        Step step;
        step.name = std::move(*name);
        step.record_name = record_name_last && name == names.rbegin();
        step.project_name = record_name_last && name == names.rbegin() + 1;
        steps.push_back(std::move(step));
    }
}

// The failure that a second name of `status` in `folder` makes, where it
// makes one (second_name_refused); none otherwise.
std::optional<OpenError> second_name_failure(int folder,
                                             const struct stat& status) {
    const OpenFailure refused = second_name_refused(folder, status);
    if (refused == OpenFailure::none) {
        return std::nullopt;
    }
    return failed(refused, refused == OpenFailure::cannot_open ? errno : EPERM);
}

// What a file that is not a regular one is, for the words of its refusal.
FileKind kind_of(const struct stat& status) {
    return S_ISDIR(status.st_mode)    ? FileKind::folder
           : S_ISFIFO(status.st_mode) ? FileKind::fifo
           : S_ISSOCK(status.st_mode) ? FileKind::socket
           : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)
               ? FileKind::device
               : FileKind::unknown;
}

// The walk of a path name by name, from one descriptor (judge): the steps
// still to go and what the walk has met so far. Each rule is a step of
// its own.
class PathWalk {
  public:
    explicit PathWalk(std::string_view path)
        : above_(above_project(path)), reached_(last_reached()) {
        start(path);
    }

    OpenError judge(Judged& judged) {
        if (!folder_) {
            return failed_to_reach();
        }
        for (;;) {
            Step step = std::move(rest_.back());
            rest_.pop_back();
            keep_reached_folder(step);
            if (step.link_check) {
                if (std::optional<OpenError> refused =
                        check_folder_link(step)) {
                    return *refused;
                }
                continue;
            }
            --names_left_;
            at_record_ = at_record_ || step.record_name;
            const bool last = names_left_ == 0;
            std::string here = std::move(step.name);
            if (here.empty() || here == ".") {
                if (!last) {
                    continue;
                }
                here.assign(1, '.'); // the folder itself is what is named
            }
            Descriptor opened(openat(folder_.get(), here.c_str(), kJudgeFlags));
            if (!opened) {
                return not_found(here, last, step.project_name);
            }
            struct stat status {};
            if (fstat(opened.get(), &status) != 0) {
                return failed(OpenFailure::cannot_open);
            }
            if (S_ISLNK(status.st_mode)) {
                if (std::optional<OpenError> refused =
                        follow_link(std::move(opened), status)) {
                    return *refused;
                }
                continue;
            }
            if (!last) {
                if (!S_ISDIR(status.st_mode)) {
                    OpenError error = failed_to_reach(ENOTDIR);
                    error.hint = MissingHint::not_a_folder;
                    return error;
                }
                folder_ = std::move(opened);
                where_ = joined(where_, here);
                continue;
            }
            return judge_file(std::move(opened), status, std::move(here),
                              judged);
        }
    }

  private:
    // From the folder the last project's walk reached, where this path goes
    // on from it; else from / or the current folder.
    void start(std::string_view path) {
        if (!above_.empty() && reached_.folder && reached_.path == above_) {
            folder_.start_from(reached_.folder.get());
            where_ = reached_.path;
            push_names(rest_, path.substr(above_.size()), true);
            links_ = reached_.links;
        } else {
            const bool from_root = !path.empty() && path.front() == '/';
            folder_.reset(open(from_root ? "/" : ".", kFolderFlags));
            // Assigned, not copied from a literal: GCC 12 for 32-bit
            // targets takes that copy for an overlapping one (-Wrestrict).
            where_.assign(from_root ? 1 : 0, '/');
            push_names(rest_, path, true);
        }
        names_left_ = std::ssize(rest_);
    }

    // At the project's own name every name above it has been looked up, and
    // every link on the way checked: the walk for the next project in this
    // folder starts here.
    void keep_reached_folder(const Step& step) {
        if (step.project_name && !above_.empty() && reached_.path != above_) {
            reached_.folder.reset(fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
            reached_.path = reached_.folder ? above_ : std::string_view{};
            reached_.links = links_;
        }
    }

    // The owner rule for a link whose target, a folder, has been looked up.
    [[nodiscard]] std::optional<OpenError>
    check_folder_link(const Step& step) const {
        struct stat target {};
        if (fstat(folder_.get(), &target) != 0) {
            return failed(OpenFailure::cannot_open);
        }
        if (!follows(step.link_owner, target.st_uid)) {
            return failed(OpenFailure::foreign_folder_link, EPERM);
        }
        return std::nullopt;
    }

    // A name that could not be looked up, in words that tell the slip.
    [[nodiscard]] OpenError not_found(const std::string& here, bool last,
                                      bool project) const {
        OpenError error = failed_to_reach();
        // Looking a name up takes leave to search the folder it is in, the
        // file's own included: nothing else answers EACCES to an open that
        // asks no access to what it opens (O_PATH).
        error.folder_unsearchable = errno == EACCES;
        if (error.folder_unsearchable) {
            error.unsearchable_folder =
                where_.empty() ? std::string(1, '.') : where_;
        }
        if (error.failure == OpenFailure::missing && !at_record_) {
            error.hint = errno == ENOTDIR ? MissingHint::not_a_folder
                                          : MissingHint::no_folder;
            if (errno == ENOENT && project &&
                name_with_other_blanks(folder_.get(), here,
                                       error.other_name)) {
                error.hint = MissingHint::blanks_differ;
            }
        }
        if (error.failure == OpenFailure::missing && errno == ENOENT &&
            at_record_) {
            if (record_links_ > 0) {
                error.hint = MissingHint::dangling_link;
            } else if (last && name_in_other_case(folder_.get(), here,
                                                  error.other_name)) {
                error.hint = MissingHint::case_differs;
            }
        }
        return error;
    }

    // A symbolic link met on the way: held to the second-name rule, then
    // its target's names put in front of what is left, and the owner rule
    // left to check once they have been looked up.
    std::optional<OpenError> follow_link(Descriptor link,
                                         const struct stat& status) {
        // A link's second name leads where its first does, whoever made
        // that name: judged as a file's second name is.
        if (std::optional<OpenError> refused =
                second_name_failure(folder_.get(), status)) {
            return refused;
        }
        if (links_ == kMaxLinks) {
            return failed(OpenFailure::cannot_open, ELOOP);
        }
        std::string target;
        if (!read_link_target(link.get(), target)) {
            return failed(OpenFailure::cannot_open);
        }
        ++links_;
        record_links_ += at_record_ ? 1 : 0;
        Step check;
        check.link_check = true;
        check.link_owner = status.st_uid;
        rest_.push_back(std::move(check));
        link.reset(); // read: its descriptor is free for the target's
        if (!target.empty() && target.front() == '/') {
            folder_.reset(open("/", kFolderFlags));
            where_.assign(1, '/');
            if (!folder_) {
                return failed(OpenFailure::cannot_open);
            }
        }
        const auto before = std::ssize(rest_);
        push_names(rest_, target, false);
        names_left_ += std::ssize(rest_) - before;
        return std::nullopt;
    }

    // The file the path ends at: every link still to be checked led to it;
    // a regular file only; a second name judged against its folder.
    OpenError judge_file(Descriptor opened, const struct stat& status,
                         std::string here, Judged& judged) {
        if (std::any_of(rest_.begin(), rest_.end(), [&](const Step& pending) {
                return pending.link_check &&
                       !follows(pending.link_owner, status.st_uid);
            })) {
            return failed(OpenFailure::foreign_link, EPERM);
        }
        if (!S_ISREG(status.st_mode)) {
            OpenError error = failed(OpenFailure::not_regular, 0);
            error.kind = kind_of(status);
            return error;
        }
        if (std::optional<OpenError> refused =
                second_name_failure(folder_.get(), status)) {
            return *refused;
        }
        judged.file = std::move(opened);
        judged.folder = folder_.take();
        if (!judged.folder) {
            return failed(OpenFailure::cannot_open);
        }
        judged.name = std::move(here);
        judged.status = status;
        return {};
    }

    std::string_view above_; // the path before the project's own name
    ReachedFolder& reached_;
    WalkFolder folder_;
    std::string where_; // folder_'s path as the walk came ("": the current)
    std::vector<Step> rest_; // the steps to go, last first
    std::ptrdiff_t names_left_ = 0;
    int links_ = 0;          // followed so far, on the way here included
    int record_links_ = 0;   // links met from the record file's name on
    bool at_record_ = false; // its name has been taken
};

} // namespace

void forget_reached_folder() {
    last_reached() = ReachedFolder{};
}

OpenError judge(std::string_view path, Judged& judged) {
    return PathWalk(path).judge(judged);
}

} // namespace platform
