#include "tests/support/lock_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace test_support {
namespace {

// Descriptors that a test process holds stay below this.
constexpr int kDescriptorsToClose = 1024;

// In the child, after fork: only calls that are safe there.
bool take(int descriptor, LockKind kind) {
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    switch (kind) {
    case LockKind::flock_shared:
        return flock(descriptor, LOCK_SH | LOCK_NB) == 0;
    case LockKind::flock_exclusive:
        return flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    case LockKind::fcntl_read:
        lock.l_type = F_RDLCK;
        return fcntl(descriptor, F_SETLK, &lock) == 0;
    case LockKind::fcntl_write:
        lock.l_type = F_WRLCK;
        return fcntl(descriptor, F_SETLK, &lock) == 0;
    case LockKind::fcntl_write_record_1:
        // Bytes 64 to 127: a writer that locks only the record it changes.
        lock.l_type = F_WRLCK;
        lock.l_start = 64;
        lock.l_len = 64;
        return fcntl(descriptor, F_SETLK, &lock) == 0;
    case LockKind::ofd_write:
        // Of the open file description, as a threaded program takes them.
        lock.l_type = F_WRLCK;
        return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
    case LockKind::lease_read:
    case LockKind::lease_write:
        // Never let go: the break's signal is ignored, and the kernel waits
        // its lease-break time (45 s) before it takes the lease away.
        static_cast<void>(signal(SIGIO, SIG_IGN));
        return fcntl(descriptor, F_SETLEASE,
                     kind == LockKind::lease_read ? F_RDLCK : F_WRLCK) == 0;
    case LockKind::open_read_only:
    case LockKind::open_read_write:
        return true;
    case LockKind::mapped_shared: {
        // The mapping keeps the file as the descriptor did.
        // It stays until the child ends.
        struct stat status {};
        if (fstat(descriptor, &status) != 0) {
            return false;
        }
        const void* const mapping =
            mmap(nullptr, static_cast<std::size_t>(status.st_size),
                 PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        close(descriptor);
        return mapping != MAP_FAILED;
    }
    }
    return false;
}

} // namespace

LockHolder::LockHolder(const std::filesystem::path& file, LockKind kind) {
    std::array<int, 2> ready{};
    std::array<int, 2> done{};
    // Closed on exec: a program started later would otherwise keep the
    // pipe the holder hears its end on open, and the holder waiting.
    if (pipe2(ready.data(), O_CLOEXEC) != 0 ||
        pipe2(done.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int descriptor = open(
        file.c_str(),
        (kind == LockKind::open_read_only || kind == LockKind::lease_read
             ? O_RDONLY
             : O_RDWR) |
            O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + file.string());
    }
    child_ = fork();
    if (child_ == 0) {
        // Only its own ends: a copy of another holder's pipe to its child
        // would keep that child from hearing its end.
        for (int open_one = 3; open_one < kDescriptorsToClose; ++open_one) {
            if (open_one != ready[1] && open_one != done[0] &&
                open_one != descriptor) {
                close(open_one);
            }
        }
        const char answer = take(descriptor, kind) ? 'y' : 'n';
        // Nothing is left to do when the parent is gone.
        if (write(ready[1], &answer, 1) == 1) {
            char ignored = 0;
            const ssize_t until_closed = read(done[0], &ignored, 1);
            static_cast<void>(until_closed);
        }
        _exit(0);
    }
    close(descriptor);
    close(ready[1]);
    close(done[0]);
    tell_child_ = done[1];
    char answer = 'n';
    const bool heard = read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    if (child_ < 0 || !heard || answer != 'y') {
        end();
        throw std::runtime_error("the child could not lock " + file.string());
    }
}

LockHolder::~LockHolder() {
    end();
}

void LockHolder::end() {
    if (tell_child_ >= 0) {
        close(tell_child_);
        tell_child_ = -1;
    }
    if (child_ > 0) {
        int status = 0;
        static_cast<void>(waitpid(child_, &status, 0));
        child_ = -1;
    }
}

HeldProjects held_projects(const std::filesystem::path& dir,
                           const bytes& file,
                           std::initializer_list<LockKind> kinds) {
    HeldProjects held;
    for (const LockKind kind : kinds) {
        std::string name = "p";
        name += std::to_string(held.projects.size());
        std::filesystem::path project = dir / name;
        std::filesystem::create_directory(project);
        write_file(project / "dir.ref", file);
        held.holders.push_back(
            std::make_unique<LockHolder>(project / "dir.ref", kind));
        held.projects.push_back(std::move(project));
    }
    return held;
}

std::vector<std::string> leases_breaking(
    const std::vector<std::filesystem::path>& files, dev_t table_device) {
    std::vector<std::string> breaking;
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);) {
        for (const std::filesystem::path& file : files) {
            struct stat status {};
            if (stat(file.c_str(), &status) != 0) {
                continue;
            }
            const dev_t device =
                table_device != 0 ? table_device : status.st_dev;
            std::array<char, 64> where{};
            static_cast<void>(std::snprintf(
                where.data(), where.size(), " %02x:%02x:%llu ", major(device),
                minor(device), static_cast<unsigned long long>(status.st_ino)));
            if (line.find("BREAKING") != std::string::npos &&
                line.find(where.data()) != std::string::npos) {
                breaking.push_back(line);
            }
        }
    }
    return breaking;
}

} // namespace test_support
