// Another process that holds a lock on a file while the object lives, as a
// program that works on a data file does, or holds the file merely open or
// mapped: a child started with fork that takes the lock with the system's
// own call, without waiting for it, says so, and waits to be told to end.
// The holder is POSIX only; the tables of kinds are for every host.
#pragma once

#include "tests/support/temp_dir.hpp"

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

enum class LockKind {
    flock_shared,         // flock(LOCK_SH | LOCK_NB)
    flock_exclusive,      // flock(LOCK_EX | LOCK_NB)
    fcntl_read,           // fcntl(F_SETLK) with F_RDLCK over the whole file
    fcntl_write,          // fcntl(F_SETLK) with F_WRLCK over the whole file
    fcntl_write_record_1, // fcntl(F_SETLK) with F_WRLCK on record 1 alone
    ofd_write,            // fcntl(F_OFD_SETLK) with F_WRLCK over the whole file
    // No lock at all:
    open_read_only,  // the file open for reading
    open_read_write, // the file open for reading and writing
    mapped_shared,   // the file mapped shared for writing, then closed
    // A lease, held by the file's owner (or root) and never given up:
    lease_read,  // F_SETLEASE with F_RDLCK, on a descriptor that reads
    lease_write, // F_SETLEASE with F_WRLCK
};

struct LockCase {
    const char* name;
    LockKind kind;
};
inline void PrintTo(const LockCase& row, std::ostream* out) {
    *out << row.name;
}

inline constexpr LockCase kLockCases[] = {
    {"FlockShared", LockKind::flock_shared},
    {"FlockExclusive", LockKind::flock_exclusive},
    {"FcntlRead", LockKind::fcntl_read},
    {"FcntlWrite", LockKind::fcntl_write},
    {"FcntlWriteOnRecordOne", LockKind::fcntl_write_record_1},
    {"OfdWrite", LockKind::ofd_write},
};

inline constexpr LockCase kOpenCases[] = {
    {"OpenReadOnly", LockKind::open_read_only},
    {"OpenReadWrite", LockKind::open_read_write},
    {"MappedShared", LockKind::mapped_shared},
};

class LockHolder {
  public:
    // Returns once the child holds the lock; throws when it cannot take it.
    LockHolder(const std::filesystem::path& file, LockKind kind);
    // Ends the child, which drops the lock with its descriptor.
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    LockHolder(LockHolder&&) = delete;
    LockHolder& operator=(LockHolder&&) = delete;

  private:
    void end(); // tells the child to end and waits for it

    int child_ = -1;
    int tell_child_ = -1; // closing it ends the child
};

// Project folders p0, p1, ... in a folder, one for each kind, each with its
// dir.ref and a holder of that kind on it.
struct HeldProjects {
    std::vector<std::filesystem::path> projects;
    std::vector<std::unique_ptr<LockHolder>> holders;
};
HeldProjects held_projects(const std::filesystem::path& dir,
                           const bytes& file,
                           std::initializer_list<LockKind> kinds);

// The lines of the kernel's table of locks that show a lease on one of
// `files` whose break has begun ("N: LEASE  BREAKING  READ PID
// MAJOR:MINOR:INODE ..."): a file is known there by its device and inode,
// so that another suite's leases, on files of their own, are not these.
// The device is st_dev, or `table_device` where it is not 0: on btrfs the
// file system's, as the table writes it.
std::vector<std::string> leases_breaking(
    const std::vector<std::filesystem::path>& files, dev_t table_device = 0);

} // namespace test_support
