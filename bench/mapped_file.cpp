/*
 * Maps a whole file into memory for reading and, on POSIX, pushes a file's pages out of the page
 * cache and counts those that stay. The constructor fills address_ and size_, which the destructor
 * needs to release the view. Eviction shares no state with that class: it makes a short-lived
 * mapping of its own, just to have addresses to ask about. Callers should consult can_evict first,
 * since the Windows evict does nothing but throw.
 */
#include "bench/mapped_file.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace bench {

#ifdef _WIN32

MappedFile::MappedFile(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + path.string());
    }
    size_ = static_cast<std::size_t>(std::filesystem::file_size(path));
    // A maximum size of 0 and 0 takes the file's current length, so an empty file fails here and
    // ends in the throw below.
    HANDLE mapping =
        CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // Closed before the check because a constructor that throws gets no destructor call to clean
    // up.
    CloseHandle(file);
    if (mapping == nullptr) {
        throw std::runtime_error("cannot map " + path.string());
    }
    address_ = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping); // the view keeps the mapping alive
    if (address_ == nullptr) {
        throw std::runtime_error("cannot map " + path.string());
    }
}

MappedFile::~MappedFile() {
    UnmapViewOfFile(address_);
}

bool can_evict() {
    return false;
}

std::size_t evict(const std::filesystem::path& path) {
    throw std::runtime_error("cannot put " + path.string() +
                             " out of memory on Windows");
}

#else

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    size_ = static_cast<std::size_t>(std::filesystem::file_size(path));
    // mmap refuses a length of 0, so an empty file throws here too.
    address_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    close(descriptor); // the mapping keeps the file open
    if (address_ == MAP_FAILED) {
        throw std::runtime_error("cannot map " + path.string());
    }
}

MappedFile::~MappedFile() {
    munmap(address_, size_);
}

bool can_evict() {
    return true;
}

std::size_t evict(const std::filesystem::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // Dirty pages stay whatever the advice: write them out first.
    const bool dropped =
        fdatasync(descriptor) == 0 &&
        posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) == 0;
    const auto size =
        static_cast<std::size_t>(std::filesystem::file_size(path));
    // Mapping alone reads no page in, so the count below isn't inflated by it.
    void* const address =
        size == 0 ? nullptr
                  : mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    close(descriptor);
    if (!dropped || address == MAP_FAILED) {
        throw std::runtime_error("cannot put " + path.string() +
                                 " out of memory");
    }
    if (size == 0) {
        return 0;
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One byte per page, rounded up: 10,000 bytes in 4,096-byte pages need 3 entries.
    std::vector<unsigned char> resident((size + page - 1) / page);
    const int asked = mincore(address, size, resident.data());
    munmap(address, size);
    if (asked != 0) {
        throw std::runtime_error("cannot tell what of " + path.string() +
                                 " is in memory");
    }
    // Only the lowest bit of each entry tells residency; the others are masked off.
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(),
                      [](unsigned char flags) { return (flags & 1U) != 0; }));
}

#endif

} // namespace bench
