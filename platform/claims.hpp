// Another program's claim on the record file, and the repair's own claim on
// it for as long as it works on the file.
#pragma once

#include <cstdio>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace platform {

// Another program's claim on the file: the locks that programs put on a data
// file, flock and fcntl record locks, and (POSIX) the file being open or
// mapped in another process at all. On Windows, the byte-range locks of
// LockFileEx; the repair's open itself denies writers (open_for_update), so
// a file open or mapped for writing elsewhere is not opened at all.
//
// While it lives, a RepairLock holds, taken without waiting, an exclusive
// lock of each kind over the whole file (fcntl's open-file-description kind
// where the system has it), and, where the runner may take one (the file's
// owner, or a process with CAP_LEASE such as root), a write lease: the
// kernel grants it only while no other process has the file open or
// mapped, and makes a program that opens or truncates the file meanwhile
// wait until the lease is released. in_use() tells that another process
// held a lock of either kind, shared or exclusive, or had the file open,
// so that nothing was taken. broken() tells that the kernel has signalled
// since that someone is opening the file: the holder then gives up at
// once, and the opener goes on when the RepairLock goes. A system that
// cannot lock the file, or a runner who may not take a lease, counts as
// nothing claimed, the locks alone then keeping other programs out.
//
// The lease's signal (SIGIO) is caught for as long as the process runs. The
// process must not open the file again while a RepairLock holds it: its
// own open breaks its own lease.
class RepairLock {
  public:
    explicit RepairLock(std::FILE* stream);
    ~RepairLock();
    RepairLock(const RepairLock&) = delete;
    RepairLock& operator=(const RepairLock&) = delete;
    RepairLock(RepairLock&&) = delete;
    RepairLock& operator=(RepairLock&&) = delete;

    [[nodiscard]] bool in_use() const { return in_use_; }
    [[nodiscard]] bool broken() const;

  private:
#ifdef _WIN32
    void* handle_;        // the stream's HANDLE
    bool locked_ = false; // LockFileEx over the whole file
#else
    int descriptor_;
    bool whole_file_lock_ = false; // flock
    bool record_lock_ = false;     // fcntl
    bool lease_ = false;
#endif
    bool in_use_ = false;
};

// What a RepairLock would find, found without keeping or taking anything
// another program could notice:
// - fcntl record locks held elsewhere, asked about (F_OFD_GETLK);
// - where the runner may take a lease, the file open elsewhere, found by a
//   write lease on `stream`'s read-only descriptor, released at once (a
//   program that opens the file in that instant waits for microseconds).
//   A lease granted tells that no other program has the file open, and so
//   that none holds a lock on it: nothing more is asked;
// - otherwise flocks and leases held elsewhere, read from the kernel's
//   table of locks (/proc/locks) at most once a run, the first time a file
//   needs it (again at once where it came in several reads and did not
//   show that file),
//   and where it cannot be read, asked for (an flock taken and dropped at
//   once). The table hides the locks of processes in other pid namespaces,
//   and an flock taken after the run read it is not in it.
// On Windows: a byte-range lock held elsewhere, found by locking the whole
// file for an instant; then the file open or mapped for writing elsewhere,
// found by an open of it that denies writers (ReOpenFile), closed at once;
// then a share mode elsewhere that denies writers, found by an open for
// writing data that shares all, closed at once, as the repair's open for
// writing meets it. Each of these instants refuses the repair's lock or
// open, as another look's refuses this one's: both ask again for a tenth of
// a second before a refusal counts (granted_past_an_instant), so that a
// look run beside a repair makes neither skip the file. A file mapped
// read-only elsewhere cannot be told: Windows shows a mapping to no open
// and no lock, and the repair finds it when the system refuses the cut.
enum class InUse { no, locked, open };
InUse in_use_by_another(std::FILE* stream);

#ifndef _WIN32
// Whether opening the file behind `descriptor`, which is open for reading
// alone, for writing would disturb another program, asked before anything
// is opened for writing: an open for writing breaks every lease that
// another program holds on the file, read leases included, and sends it
// the lease's signal. Where the runner may take a lease, whether another
// process has the file open at all, found by a write lease taken on
// `descriptor` and released at once: the kernel refuses it while another
// process has the file open, and a refusal breaks nothing. Where it may
// not, whether another program holds a lease on the file, as the kernel's
// table of locks lists it (read once a run, as for flocks). `descriptor`
// must be the process's only open of the file.
bool writing_disturbs(int descriptor);

// Whether the kernel's table of locks (read once a run, as for flocks)
// lists another program's lease, read or write, on the file of
// `descriptor` (O_PATH too) that `status` describes: asked before the file
// is opened at all, since any open breaks a write lease, an open for
// reading included. False where the table cannot be read (no /proc).
bool leased_elsewhere(int descriptor, const struct stat& status);

// Whether `table`, the text of Linux's table of locks (/proc/locks), which
// lists every lock as "N: KIND MODE TYPE PID MAJOR:MINOR:INODE START END"
// with the device's numbers in hexadecimal, holds a lock of `kind` (FLOCK,
// POSIX, OFDLCK, LEASE) on the file of inode `inode` on device
// `device_major`:`device_minor`. Blocked waiters ("N: -> ...") are not
// counted.
bool lock_listed(std::string_view table, std::string_view kind,
                 unsigned device_major, unsigned device_minor,
                 unsigned long long inode);
#endif

} // namespace platform
