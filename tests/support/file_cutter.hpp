// Another program that cuts a file shorter: a child that says on a pipe it
// is about to, then truncates the file to a given length and ends. POSIX
// only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace test_support {

class FileCutter {
  public:
    // Starts the child on `path`, to cut it to `length`.
    FileCutter(const std::filesystem::path& path, std::int64_t length);
    // Ends a child still waiting in its cut.
    ~FileCutter();
    FileCutter(const FileCutter&) = delete;
    FileCutter& operator=(const FileCutter&) = delete;
    FileCutter(FileCutter&&) = delete;
    FileCutter& operator=(FileCutter&&) = delete;

    // Waits until the child is about to cut and then either done, or asleep
    // in its call with the break of a lease on the file begun, as the
    // kernel's table of locks shows it (a child seen asleep alone may not
    // have reached the lease yet); false when neither came within ten
    // seconds.
    [[nodiscard]] bool held_by_a_lease_or_done() const;

    // The child's exit status once it has ended, 0 for a cut made; -1 when
    // it has not ended within `limit` (it is then ended) or was ended by a
    // signal.
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    std::filesystem::path path_;
    int told_ = -1; // the pipe the child says it is about to cut on
    pid_t child_ = -1;
    int status_ = -1;
};

} // namespace test_support
