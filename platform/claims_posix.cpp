// POSIX side of claims.hpp: flock and fcntl locks, the write lease, and the
// kernel's table of locks.
#include "platform/claims.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owners.hpp"

namespace platform {
namespace {

// Whole-file fcntl locks of the kind that belong to the open file
// description where the system has them: they conflict with the classic
// per-process kind and with each other, and are not lost when this process
// closes another descriptor of the file.
#ifdef F_OFD_SETLK
constexpr int kSetRecordLock = F_OFD_SETLK;
constexpr int kGetRecordLock = F_OFD_GETLK;
#else
constexpr int kSetRecordLock = F_SETLK;
constexpr int kGetRecordLock = F_GETLK;
#endif

struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however far the file grows
    lock.l_pid = 0; // as the open-file-description kind requires
    return lock;
}

// True when a lock call failed because another process holds a lock.
bool held_elsewhere(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

// Set when the kernel signals that another process is opening or
// truncating a file this process holds a lease on. Written by the handler
// between any two instructions of the repair, which the compiler cannot
// see: volatile, so that each read in broken() looks at memory again and
// the store of 0 before the lease is taken is never dropped as dead.
volatile std::sig_atomic_t g_lease_broken = 0;

extern "C" void note_lease_break(int /*signal*/) {
    g_lease_broken = 1;
}

// SIGIO, the lease's signal, would end the process by default.
void catch_lease_breaks() {
    static const bool caught = [] {
        struct sigaction action {};
        action.sa_handler = note_lease_break;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return sigaction(SIGIO, &action, nullptr) == 0;
    }();
    static_cast<void>(caught);
}

// Takes a write lease on `descriptor`: true when it was granted. `open`
// tells that it was refused because another process has the file open;
// any other refusal (not the file's owner and no CAP_LEASE, a file system
// without leases) leaves both false.
bool take_lease(int descriptor, bool& open) {
    catch_lease_breaks();
    g_lease_broken = 0;
    if (fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0) {
        return true;
    }
    open = errno == EAGAIN || errno == EBUSY;
    return false;
}

void release_lease(int descriptor) {
    static_cast<void>(fcntl(descriptor, F_SETLEASE, F_UNLCK));
}

// Whether another open file description holds an fcntl record lock of
// either kind on any part of the file: asked, without taking anything.
bool record_lock_held_elsewhere(int descriptor) {
    struct flock lock = whole_file(F_WRLCK);
    return fcntl(descriptor, kGetRecordLock, &lock) == 0 &&
           lock.l_type != F_UNLCK;
}

// The kernel's table of locks, read once: its text, and in how many reads
// it came. The kernel hands it out a page at a time and finds where the
// next read goes on by counting entries, so a table of several pages that
// changes between two reads can skip an entry.
bool read_lock_table(std::string& text, int& reads) {
    const Descriptor table(open("/proc/locks", O_RDONLY | O_CLOEXEC));
    if (!table) {
        return false;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = read(table.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        ++reads;
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// One lock of the kernel's table: its kind (FLOCK, POSIX, OFDLCK, LEASE...)
// and the file it is on, by device and inode.
struct ListedLock {
    std::array<char, 16> kind{};
    unsigned device_major = 0;
    unsigned device_minor = 0;
    unsigned long long inode = 0;
};

// The locks that `table`, the text of the kernel's table of locks, lists,
// each line read once; blocked waiters and lines that do not match are
// left out.
std::vector<ListedLock> listed_locks(std::string_view table) {
    std::vector<ListedLock> locks;
    for (std::size_t start = 0; start < table.size();) {
        const std::size_t end = std::min(table.find('\n', start), table.size());
        const std::string line(table.substr(start, end - start));
        start = end + 1;
        ListedLock lock;
        // NOLINTNEXTLINE(cert-err34-c): a line that does not match is skipped
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %*d %x:%x:%llu",
                        lock.kind.data(), &lock.device_major,
                        &lock.device_minor, &lock.inode) == 4) {
            locks.push_back(lock);
        }
    }
    return locks;
}

// Whether `locks` holds one of `kind` on a file of inode `inode` on a
// device that `on_device` (its major and minor numbers) takes.
template <typename OnDevice>
bool listed_where(const std::vector<ListedLock>& locks, std::string_view kind,
                  unsigned long long inode, OnDevice on_device) {
    return std::any_of(locks.begin(), locks.end(), [&](const ListedLock& lock) {
        return lock.inode == inode &&
               std::string_view(lock.kind.data()) == kind &&
               on_device(lock.device_major, lock.device_minor);
    });
}

// Whether `locks` holds one of `kind` on the file of inode `inode` on
// device `device`.
bool listed_on(const std::vector<ListedLock>& locks, std::string_view kind,
               dev_t device, unsigned long long inode) {
    return listed_where(locks, kind, inode,
                        [&](unsigned lock_major, unsigned lock_minor) {
                            return lock_major == major(device) &&
                                   lock_minor == minor(device);
                        });
}

// The whole of a file of /proc, read where it is: false where it cannot be.
bool read_proc_file(const std::string& path, std::string& text) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return false;
    }
    text.clear();
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// The id of the mount that holds the file of `descriptor` (any kind, O_PATH
// too): from statx, or where it does not tell (a kernel before 5.8, or
// QEMU's user mode, which says it does and gives 0), from the descriptor's
// /proc/self/fdinfo.
std::optional<unsigned long long> mount_id(int descriptor) {
#ifdef STATX_MNT_ID
    struct statx status {};
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0 && status.stx_mnt_id != 0) {
        return status.stx_mnt_id;
    }
#endif
    std::string info;
    if (!read_proc_file("/proc/self/fdinfo/" + std::to_string(descriptor),
                        info)) {
        return std::nullopt;
    }
    const std::size_t at = info.find("mnt_id:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long id =
        std::strtoull(info.c_str() + at + std::strlen("mnt_id:"), &end, 10);
    if (end == info.c_str() + at + std::strlen("mnt_id:")) {
        return std::nullopt;
    }
    return id;
}

// The device of the file system that holds the file of `descriptor`, as the
// kernel's tables of mounts and of locks write it: its mount (mount_id)
// looked up in /proc/self/mountinfo, which is read again only for a mount
// it did not list. It differs from st_dev where a file system gives each
// of its parts a device of its own, as btrfs does each subvolume. Nothing
// where either cannot be read.
std::optional<dev_t> file_system_device(int descriptor) {
    const std::optional<unsigned long long> mount = mount_id(descriptor);
    if (!mount) {
        return std::nullopt;
    }
    static std::string mounts;
    const auto find = [&]() -> std::optional<dev_t> {
        const std::string id = std::to_string(*mount) + " ";
        for (std::size_t start = 0; start < mounts.size();) {
            const std::size_t end =
                std::min(mounts.find('\n', start), mounts.size());
            unsigned device_major = 0;
            unsigned device_minor = 0;
            // "ID PARENT MAJOR:MINOR ROOT ..."
            if (mounts.compare(start, id.size(), id) == 0 &&
                // NOLINTNEXTLINE(cert-err34-c): a line that does not match is skipped
                std::sscanf(mounts.c_str() + start, "%*u %*u %u:%u",
                            &device_major, &device_minor) == 2) {
                return makedev(device_major, device_minor);
            }
            start = end + 1;
        }
        return std::nullopt;
    };
    if (const std::optional<dev_t> found = find()) {
        return found;
    }
    if (!read_proc_file("/proc/self/mountinfo", mounts)) {
        mounts.clear();
        return std::nullopt;
    }
    return find();
}

// Whether `text`, the kernel's table of locks, lists a lock of `kind` on
// the file of `descriptor` that `status` describes. The table names a file
// by its file system's device, which is not st_dev on btrfs: a lock listed
// with either is the file's. (On btrfs two subvolumes may hold files of
// the same inode number: a lock on the other one is then taken for this
// file's, which leaves the file alone, never the other way.)
bool in_table(const std::vector<ListedLock>& locks, std::string_view kind,
              int descriptor, const struct stat& status) {
    const auto inode = static_cast<unsigned long long>(status.st_ino);
    if (listed_on(locks, kind, status.st_dev, inode)) {
        return true;
    }
    // The mounts are asked only where a lock of this kind is on a file of
    // this inode number somewhere.
    if (!listed_where(locks, kind, inode,
                      [](unsigned, unsigned) { return true; })) {
        return false;
    }
    const std::optional<dev_t> device = file_system_device(descriptor);
    return device && *device != status.st_dev &&
           listed_on(locks, kind, *device, inode);
}

// A table that came in several reads is read again, at most this often in
// all, until two reads in a row agree: each read skips an entry only when
// others change meanwhile, so two that agree saw a table that held still,
// and an entry that every read of a changing table skips is far rarer
// than one that a read skips.
constexpr int kTableReads = 8;

// The kernel's table of locks as this run read it, once: reading it waits
// for the kernel, and holds up every other process's flock meanwhile.
struct LockTable {
    bool read = false;      // the read has been made
    bool available = false; // /proc/locks could be read
    // What any of its reads listed: each read's lines, each line read once.
    std::vector<ListedLock> locks;
    // The file it was last read for, by device and inode.
    dev_t read_for_device = 0;
    ino_t read_for_inode = 0;
};
LockTable& run_lock_table() {
    static LockTable table;
    return table;
}

// Reads the kernel's table of locks into `table` for the file `status`
// describes: again while it comes in several reads (kTableReads), and what
// the reads list together is kept, since a read that showed one file may
// have skipped another's lock. (A lock let go between two reads is then still
// taken for held, which leaves a file alone, never the other way.) The
// table stays as it was where it cannot be read.
void read_run_table(LockTable& table, const struct stat& status) {
    table.read = true;
    std::vector<ListedLock> locks;
    bool read = false;
    std::string before;
    for (int tries = 0; tries < kTableReads; ++tries) {
        std::string text;
        int reads = 0;
        if (!read_lock_table(text, reads)) {
            break;
        }
        read = true;
        const std::vector<ListedLock> listed = listed_locks(text);
        locks.insert(locks.end(), listed.begin(), listed.end());
        // One read: the table as it stood at one moment.
        if (reads <= 1 || text == before) {
            break;
        }
        before = std::move(text);
    }
    if (read) {
        table.available = true;
        table.locks = std::move(locks);
        table.read_for_device = status.st_dev;
        table.read_for_inode = status.st_ino;
    }
}

// Whether the run's table of locks lists a lock of `kind` on the file
// `status` describes. The table is read the first time a file needs it and
// kept for the rest of the run, for every file after. Where the kept table,
// read for another file, shows a lock on this one, it is read again before
// that is believed: the file it showed may have gone since, and its inode
// number have been given to this one. Nothing where it cannot be read (no
// /proc).
std::optional<bool> listed_in_run_table(std::string_view kind,
                                        int descriptor,
                                        const struct stat& status) {
    LockTable& table = run_lock_table();
    if (!table.read) {
        read_run_table(table, status);
    }
    if (!table.available) {
        return std::nullopt;
    }
    if (in_table(table.locks, kind, descriptor, status) &&
        (table.read_for_device != status.st_dev ||
         table.read_for_inode != status.st_ino)) {
        read_run_table(table, status);
    }
    return in_table(table.locks, kind, descriptor, status);
}

// Whether another open file description holds an flock on the file, found
// without taking one: from the kernel's table where it can be read, and
// where it cannot (no /proc) by taking one without waiting and dropping it
// at once.
bool flock_held_elsewhere(int descriptor, const struct stat& status) {
    if (const std::optional<bool> listed =
            listed_in_run_table("FLOCK", descriptor, status)) {
        return *listed;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        static_cast<void>(flock(descriptor, LOCK_UN));
        return false;
    }
    return held_elsewhere(errno);
}

} // namespace

bool lock_listed(std::string_view table, std::string_view kind,
                 unsigned device_major, unsigned device_minor,
                 unsigned long long inode) {
    return listed_on(listed_locks(table), kind,
                     makedev(device_major, device_minor), inode);
}

RepairLock::RepairLock(std::FILE* stream) : descriptor_(fileno(stream)) {
    if (flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
        whole_file_lock_ = true;
    } else if (held_elsewhere(errno)) {
        in_use_ = true;
        return;
    }
    struct flock lock = whole_file(F_WRLCK);
    if (fcntl(descriptor_, kSetRecordLock, &lock) == 0) {
        record_lock_ = true;
    } else if (held_elsewhere(errno)) {
        in_use_ = true;
        return;
    }
    bool open_elsewhere = false;
    lease_ = take_lease(descriptor_, open_elsewhere);
    in_use_ = open_elsewhere;
}

RepairLock::~RepairLock() {
    // The lease first: a program waiting in its open goes on at once.
    if (lease_) {
        release_lease(descriptor_);
    }
    if (record_lock_) {
        struct flock lock = whole_file(F_UNLCK);
        static_cast<void>(fcntl(descriptor_, kSetRecordLock, &lock));
    }
    if (whole_file_lock_) {
        static_cast<void>(flock(descriptor_, LOCK_UN));
    }
}

bool RepairLock::broken() const {
    return lease_ && g_lease_broken != 0;
}

InUse in_use_by_another(std::FILE* stream) {
    const int descriptor = fileno(stream);
    bool open_elsewhere = false;
    if (take_lease(descriptor, open_elsewhere)) {
        release_lease(descriptor);
        // Nobody else has the file open, so nobody holds a lock on it.
        return InUse::no;
    }
    // Refused or not to be had: the locks tell what holds the file.
    if (record_lock_held_elsewhere(descriptor)) {
        return InUse::locked;
    }
    // The table names files by device and inode: without them (a failed
    // fstat) it can name none, and no lock is claimed from it. Nothing
    // outside tells that guard from its absence, since no file has device
    // 0:0 and inode 0; the repair, which takes an flock of its own without
    // waiting, still meets one that another program holds.
    struct stat status {};
    const bool known = fstat(descriptor, &status) == 0;
    if (known && flock_held_elsewhere(descriptor, status)) {
        return InUse::locked;
    }
    // A runner who may take no lease sees another program's in the table,
    // as the repair does before it opens the file for writing.
    if (open_elsewhere ||
        (known && listed_in_run_table("LEASE", descriptor, status)
                      .value_or(false))) {
        return InUse::open;
    }
    return InUse::no;
}

bool leased_elsewhere(int descriptor, const struct stat& status) {
    return listed_in_run_table("LEASE", descriptor, status).value_or(false);
}

bool writing_disturbs(int descriptor) {
    bool open_elsewhere = false;
    if (take_lease(descriptor, open_elsewhere)) {
        release_lease(descriptor);
        return false;
    }
    if (open_elsewhere) {
        return true;
    }
    // No lease to be had (another user's file, a file system without
    // them): a lease of another program's is in the table.
    struct stat status {};
    return fstat(descriptor, &status) == 0 &&
           listed_in_run_table("LEASE", descriptor, status).value_or(false);
}

} // namespace platform
