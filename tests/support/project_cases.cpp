#include "tests/support/project_cases.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/record_file.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace test_support {

namespace fs = std::filesystem;

std::string console_text(const std::string& text) {
#ifdef _WIN32
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
#else
    return text;
#endif
}

const bytes kRepairable = record_bytes(1000, {{0, 3}, {3, 7}, {7, 0}});
const bytes kRepaired(kRepairable.begin(), kRepairable.begin() + 512);
const std::string kWouldCut =
    "would cut 1,000 bytes to 512: a chain of 2 links ends at record 7; "
    "none of the 8 records cut links to another";

namespace {

const std::string kForeignFolderLink =
    "a folder on the way to dir.ref is a symbolic link of another user's, "
    "not followed";

#ifdef _WIN32
const char* const kNoFifos = "Windows has no FIFOs in the file system";
const char* const kNoSockets = "Windows has no sockets in the file system";
const char* const kNoCases = "Windows names are the same in either case";
const char* const kNoEndBlanks = "Windows drops the blanks at a name's end";
// Windows does not tell the record file given for its folder apart.
const char* const kRecordFileGiven = "not a folder";
const char* const kNoLinks =
    "symbolic links need a privilege on Windows, and Wine makes none";
const char* const kNoModes = "Windows has no permission bits to take away";
// The read-only attribute, which std::filesystem sets on Windows.
const char* const kNoReadOnly = nullptr;
const char* const kNoSharedFolders = "Windows has no permission bits";
const char* const kNoOwners = kNoLinks;
#else
const char* const kNoFifos = nullptr;
const char* const kNoSockets = nullptr;
const char* const kNoCases = nullptr;
const char* const kNoEndBlanks = nullptr;
const char* const kRecordFileGiven =
    "no dir.ref: this is the record file itself; give its folder";
const char* const kNoLinks = nullptr;
const char* const kNoSharedFolders = nullptr;
// Giving a link or a file to another user takes root.
const char* const kNoOwners =
    geteuid() == 0 ? nullptr
                   : "not root, so no file can be given to another user";
// Permission bits bind every runner but root, and the cases that need them
// to run as another user where the tests run as root (not_root).
const char* const kNoModes = nullptr;
const char* const kNoReadOnly = nullptr;
#endif

// A project folder whose dir.ref is whatever `make` leaves at the path.
template <class Make>
std::function<std::string(const fs::path&)> project_with(Make make) {
    return [make](const fs::path& dir) {
        fs::create_directory(dir / "project");
        make(dir, dir / "project" / "dir.ref");
        return utf8(dir / "project");
    };
}

// A regular file whose size promises more than it gives: Linux shows 4,096
// bytes for it, and two can be read.
const char* const kShortFile = "/sys/kernel/profiling";

// The short file is the system's, one for every copy of this suite that runs
// at the same time, and a program that has it open makes it "in use" to the
// others' programs. A case that uses it holds it alone: the case takes a
// lock of the tests' own, on a file in /tmp whatever TMPDIR says, and keeps
// it until the test process ends, waiting while another test holds it.
void use_short_file_alone() {
#ifndef _WIN32
    static const int held = [] {
        const fs::path lock = "/tmp/chain_truncate-tests-short-file.lock";
        const int descriptor =
            open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                 0644);
        if (descriptor < 0 || flock(descriptor, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + lock.string());
        }
        return descriptor; // closed, and so unlocked, when the process ends
    }();
    static_cast<void>(held);
#endif
}
#ifdef _WIN32
const char* const kNoShortFile = "Windows has no such file";
#else
const char* const kNoShortFile =
    fs::is_regular_file(kShortFile) && fs::file_size(kShortFile) == 4096
        ? nullptr
        : "no /sys/kernel/profiling here, the file that reads short";
#endif

// The user "nobody" on Debian, who runs the not_root cases where the tests
// run as root; any user but root serves.
constexpr unsigned kOtherUser = 65534;
// A user who is neither root nor nobody, and need not have a name.
constexpr unsigned kThirdUser = 4242;

// Gives `path` itself, a link included, to `user`.
void give_away(const fs::path& path, unsigned user = kOtherUser) {
#ifdef _WIN32
    static_cast<void>(path);
    static_cast<void>(user);
#else
    if (lchown(path.c_str(), user, user) != 0) {
        throw std::runtime_error("lchown failed");
    }
#endif
}

// Lets every user write `path`, as a shared project's file may be.
void let_everyone_write(const fs::path& path) {
    fs::permissions(path,
                    fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
}

// A second name for `file` at `name`, as `ln` makes one.
void hard_link(const fs::path& file, const fs::path& name) {
#ifdef _WIN32
    fs::create_hard_link(file, name);
#else
    if (link(file.c_str(), name.c_str()) != 0) {
        throw std::runtime_error("link failed");
    }
#endif
}

// `record_file` as the first of `count` symbolic links in a row in `dir`,
// each to the next and the last to `target`.
void links_in_a_row(const fs::path& dir, const fs::path& record_file,
                    int count, const fs::path& target) {
    fs::path next = target;
    for (int i = count - 1; i >= 1; --i) {
        const fs::path link = dir / ("link" + std::to_string(i));
        fs::create_symlink(next, link);
        next = link;
    }
    fs::create_symlink(next, record_file);
}

// A socket's name in the file system, as a server that listens there
// leaves it.
void make_socket(const fs::path& path) {
#ifdef _WIN32
    static_cast<void>(path);
#else
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("socket path too long: " + name);
    }
    std::copy(name.begin(), name.end(), std::begin(address.sun_path));
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        server >= 0 && bind(server, reinterpret_cast<const sockaddr*>(&address),
                            sizeof(address)) == 0;
    if (server >= 0) {
        close(server);
    }
    if (!bound) {
        throw std::runtime_error("cannot bind a socket at " + name);
    }
#endif
}

void make_fifo(const fs::path& path) {
#ifdef _WIN32
    static_cast<void>(path);
#else
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
#endif
}

} // namespace

const std::vector<ProjectCase>& project_cases() {
    static const std::vector<ProjectCase> cases{
        {"MissingRecordFile", nullptr,
         project_with([](const fs::path&, const fs::path&) {}), nullptr,
         "no dir.ref", 8, "missing"},
        // Which of the two slips, as ls tells them apart.
        {"MissingProjectFolder", nullptr,
         [](const fs::path& dir) { return utf8(dir / "no-such-folder"); },
         nullptr, "no such folder", 8, "missing"},
        // Pasted with a blank too many at its end, or one too few.
        {"ProjectNameWithABlankTooMany", kNoEndBlanks,
         [](const fs::path& dir) {
             fs::create_directory(dir / "p");
             write_file(dir / "p" / "dir.ref", kRepairable);
             return utf8(dir / "p ");
         },
         nullptr, "no such folder, only p, whose name differs in the blanks "
                  "at its ends",
         8, "missing"},
        {"ProjectNameWithABlankTooFew", kNoEndBlanks,
         [](const fs::path& dir) {
             fs::create_directory(dir / " p");
             write_file(dir / " p" / "dir.ref", kRepairable);
             return utf8(dir / "p");
         },
         nullptr, "no such folder, only ' p', whose name differs in the "
                  "blanks at its ends",
         8, "missing"},
        {"MissingFolderAboveTheProject", nullptr,
         [](const fs::path& dir) {
             return utf8(dir / "no-such-folder" / "project");
         },
         nullptr, "no such folder", 8, "missing"},
        {"ArgumentIsAFile", nullptr,
         [](const fs::path& dir) {
             write_file(dir / "plain-file", kRepairable);
             return utf8(dir / "plain-file");
         },
         nullptr, "not a folder", 8, "missing"},
        // The record file given for its folder: said so, where the system
        // can tell.
        {"ArgumentIsTheRecordFile", nullptr,
         [](const fs::path& dir) {
             fs::create_directory(dir / "project");
             write_file(dir / "project" / "dir.ref", kRepairable);
             return utf8(dir / "project" / "dir.ref");
         },
         nullptr, kRecordFileGiven, 8, "missing"},
        {"OnlyANameInAnotherCase", kNoCases,
         project_with([](const fs::path& dir, const fs::path&) {
             write_file(dir / "project" / "DIR.REF", kRepairable);
         }),
         nullptr, "no dir.ref, only DIR.REF, whose name differs in case", 8,
         "missing"},
        {"FolderNamedLikeTheRecordFile", nullptr,
         project_with([](const fs::path&, const fs::path& record_file) {
             fs::create_directory(record_file);
             write_file(record_file / "inside", kRepairable);
         }),
         nullptr, "dir.ref is a folder, not a regular file", 8, "not_regular"},
        {"FifoNamedLikeTheRecordFile", kNoFifos,
         project_with([](const fs::path&, const fs::path& record_file) {
             make_fifo(record_file);
         }),
         nullptr, "dir.ref is a FIFO, not a regular file", 8, "not_regular"},
        // A link is followed, as any program that opens a file follows it.
        {"LinkToARegularFile", kNoLinks,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             fs::create_symlink("../elsewhere.ref", record_file);
         }),
         "elsewhere.ref", kWouldCut, 1, nullptr},
        // Someone else's link to the runner's file is not followed, wherever
        // it stands; a link of the file's own owner is.
        {"AnotherUsersLinkToTheRunnersFile", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             fs::create_symlink("../elsewhere.ref", record_file);
             give_away(record_file);
         }),
         nullptr, "dir.ref is a symbolic link of another user's, not followed",
         8, "foreign_link"},
        // The runner's own link is followed, whoever owns the file: run
        // by nobody, whose link leads to a file of root's that everyone may
        // write, so that neither root's nor the file owner's claim to the
        // link is what lets it be followed.
        {"RunnersLinkToAnotherUsersFile", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             let_everyone_write(dir / "elsewhere.ref");
             fs::create_symlink("../elsewhere.ref", record_file);
             give_away(record_file);
         }),
         "elsewhere.ref", kWouldCut, 1, nullptr, true},
        // A link of root's is followed by any runner, to anyone's file: run
        // by nobody, to a third user's file.
        {"RootsLinkToAThirdUsersFile", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             let_everyone_write(dir / "elsewhere.ref");
             give_away(dir / "elsewhere.ref", kThirdUser);
             fs::create_symlink("../elsewhere.ref", record_file);
         }),
         "elsewhere.ref", kWouldCut, 1, nullptr, true},
        // Every link on the way is held to the rule: the runner's own link
        // to another user's link to the runner's file is not followed.
        {"AnotherUsersLinkOnTheWay", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             fs::create_symlink("elsewhere.ref", dir / "hop.ref");
             give_away(dir / "hop.ref");
             fs::create_symlink("../hop.ref", record_file);
         }),
         nullptr, "dir.ref is a symbolic link of another user's, not followed",
         8, "foreign_link"},
        // The rule holds for every link on the whole path, the project
        // folder's own name and the folders above it too: another user's
        // link to the runner's folder is not followed...
        {"ProjectFolderIsAnotherUsersLink", kNoOwners,
         [](const fs::path& dir) {
             fs::create_directory(dir / "real");
             write_file(dir / "real" / "dir.ref", kRepairable);
             fs::create_symlink("real", dir / "project");
             give_away(dir / "project");
             return utf8(dir / "project");
         },
         nullptr, kForeignFolderLink, 8, "foreign_link"},
        {"FolderAboveTheProjectIsAnotherUsersLink", kNoOwners,
         [](const fs::path& dir) {
             fs::create_directories(dir / "real" / "project");
             write_file(dir / "real" / "project" / "dir.ref", kRepairable);
             fs::create_symlink("real", dir / "above");
             give_away(dir / "above");
             return utf8(dir / "above" / "project");
         },
         nullptr, kForeignFolderLink, 8, "foreign_link"},
        // ...while a link to a folder of the link's own owner is, as a
        // user's link to their own project.
        {"ProjectFolderIsALinkOfItsOwner", kNoOwners,
         [](const fs::path& dir) {
             fs::create_directory(dir / "real");
             write_file(dir / "real" / "dir.ref", kRepairable);
             give_away(dir / "real");
             fs::create_symlink("real", dir / "project");
             give_away(dir / "project");
             return utf8(dir / "project");
         },
         "real/dir.ref", kWouldCut, 1, nullptr},
        // A second name in a folder others may write could be anyone's
        // doing, whoever owns the folder.
        {"SecondNameInAFolderOthersMayWrite", kNoSharedFolders,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             hard_link(dir / "elsewhere.ref", record_file);
             fs::permissions(dir / "project",
                             fs::perms::all | fs::perms::sticky_bit);
         }),
         nullptr, "dir.ref has another name, and others may write its folder",
         8, "foreign_link"},
        // Its group may write the folder: as shared as one that others may.
        {"SecondNameInAFolderItsGroupMayWrite", kNoSharedFolders,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             hard_link(dir / "elsewhere.ref", record_file);
             fs::permissions(dir / "project",
                             fs::perms::owner_all | fs::perms::group_all |
                                 fs::perms::others_read |
                                 fs::perms::others_exec);
         }),
         nullptr, "dir.ref has another name, and others may write its folder",
         8, "foreign_link"},
        // A second name of the runner's file, put in another user's folder:
        // the folder's owner could have made it to have that file cut.
        {"RunnersFileLinkedIntoAnotherUsersFolder", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             hard_link(dir / "elsewhere.ref", record_file);
             give_away(dir / "project");
         }),
         nullptr, "dir.ref is another user's file linked into this folder", 8,
         "foreign_link"},
        // A second name of a symbolic link of root's, to a file of root's
        // alone, made in another user's folder (as a user may where the
        // kernel does not protect hard links): the link's name there is
        // that user's doing, and is not followed...
        {"SecondNameOfRootsLinkInAnotherUsersFolder", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "secret.ref", kRepairable);
             fs::permissions(dir / "secret.ref",
                             fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink(dir / "secret.ref", dir / "rootlink");
             hard_link(dir / "rootlink", record_file);
             give_away(dir / "project");
         }),
         nullptr, "dir.ref is another user's file linked into this folder", 8,
         "foreign_link"},
        // ...nor in a folder everyone may write.
        {"SecondNameOfRootsLinkInASharedFolder", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "secret.ref", kRepairable);
             fs::create_symlink(dir / "secret.ref", dir / "rootlink");
             hard_link(dir / "rootlink", record_file);
             fs::permissions(dir / "project",
                             fs::perms::all | fs::perms::sticky_bit);
         }),
         nullptr, "dir.ref has another name, and others may write its folder",
         8, "foreign_link"},
        // In the runner's own folder the second name is the runner's own.
        {"RunnersFileWithASecondName", nullptr,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             hard_link(dir / "elsewhere.ref", record_file);
         }),
         "elsewhere.ref", kWouldCut, 1, nullptr},
        {"SocketNamedLikeTheRecordFile", kNoSockets,
         project_with([](const fs::path&, const fs::path& record_file) {
             make_socket(record_file);
         }),
         nullptr, "dir.ref is a socket, not a regular file", 8, "not_regular"},
        {"LinkOfTheFilesOwner", kNoOwners,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "elsewhere.ref", kRepairable);
             give_away(dir / "elsewhere.ref");
             fs::create_symlink("../elsewhere.ref", record_file);
             give_away(record_file);
         }),
         "elsewhere.ref", kWouldCut, 1, nullptr},
        // The open works and the read then fails: not mistaken for a
        // missing file or a broken chain.
        {"ReadFailsAfterTheOpen", kNoShortFile,
         project_with([](const fs::path&, const fs::path& record_file) {
             use_short_file_alone();
             fs::create_symlink(kShortFile, record_file);
         }),
         nullptr, "cannot read dir.ref", 8, "cannot_read"},
        {"LinkToItself", kNoLinks,
         project_with([](const fs::path&, const fs::path& record_file) {
             fs::create_symlink("dir.ref", record_file);
         }),
         nullptr, "cannot read dir.ref: Too many levels of symbolic links", 8,
         "cannot_read"},
        // As many links as the kernel follows for one path, and one more.
        {"FortyLinksInARow", kNoLinks,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "target.ref", kRepairable);
             links_in_a_row(dir, record_file, 40, dir / "target.ref");
         }),
         "target.ref", kWouldCut, 1, nullptr},
        {"FortyOneLinksInARow", kNoLinks,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             write_file(dir / "target.ref", kRepairable);
             links_in_a_row(dir, record_file, 41, dir / "target.ref");
         }),
         nullptr, "cannot read dir.ref: Too many levels of symbolic links", 8,
         "cannot_read"},
        {"LinkToAFifo", kNoLinks != nullptr ? kNoLinks : kNoFifos,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             make_fifo(dir / "fifo");
             fs::create_symlink(dir / "fifo", record_file);
         }),
         nullptr, "dir.ref is a FIFO, not a regular file", 8, "not_regular"},
        {"LinkToDevZero", kNoLinks,
         project_with([](const fs::path&, const fs::path& record_file) {
             fs::create_symlink("/dev/zero", record_file);
         }),
         nullptr, "dir.ref is a device, not a regular file", 8, "not_regular"},
        {"DanglingLink", kNoLinks,
         project_with([](const fs::path& dir, const fs::path& record_file) {
             fs::create_symlink(dir / "gone.ref", record_file);
         }),
         nullptr, "dir.ref is a symbolic link to a missing file", 8, "missing"},
        // Read-only: chain_check reads it, and says that chain_truncate
        // cannot open it.
        {"RecordFileReadOnly", kNoReadOnly,
         project_with([](const fs::path&, const fs::path& record_file) {
             write_file(record_file, kRepairable);
             fs::permissions(record_file, fs::perms::owner_read |
                                              fs::perms::group_read |
                                              fs::perms::others_read);
         }),
         nullptr,
         "would cut 1,000 bytes to 512, but dir.ref cannot be written: "
         "Permission denied",
         8, "read_only", true},
        {"RecordFileUnreadable", kNoModes,
         project_with([](const fs::path&, const fs::path& record_file) {
             write_file(record_file, kRepairable);
             fs::permissions(record_file, fs::perms::none);
         }),
         nullptr, "cannot read dir.ref: Permission denied", 8, "cannot_read",
         true},
    };
    return cases;
}

} // namespace test_support
