// What the POSIX walk that judges a path (record_judge_posix.cpp) hands to
// the open that follows it (record_open_posix.cpp), and to no one else.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/owners.hpp"
#include "platform/path.hpp"
#include "platform/record_open.hpp"

namespace platform {

// Folders are only searched, which needs no read access; a file is judged
// from a descriptor that gives no access to it at all. A system without
// O_PATH (not Linux) cannot hold a link itself: there a link named dir.ref
// is not followed at all, and opening a FIFO to judge it releases a writer.
#ifdef O_PATH
inline constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
inline constexpr int kJudgeFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
inline constexpr int kJudgeFlags =
    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
#endif

// The file reached from `name` in `folder`, judged before it is opened.
struct Judged {
    Descriptor file;   // the file itself, without access to it
    Descriptor folder; // the folder its last name stands in
    std::string name;  // that name
    struct stat status {};
};

OpenError failed(OpenFailure failure, int system_error = errno); // errno's

// Walks `path` name by name from one descriptor, every symbolic link met
// read from a descriptor of the link itself, and judges where it leads:
// each link's owner against the runner and the owner of what the link led
// to, a folder on the way or the file; a link of several names against its
// folder; the file's type; and a file of several names against its folder.
OpenError judge(std::string_view path, Judged& judged);

// Lets go of the folder the last walk reached, which the next walk in the
// same folder would start from, as a file found in one call holds none.
void forget_reached_folder();

} // namespace platform
