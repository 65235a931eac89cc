#include "bench/mapped_file.hpp"

#include <stdexcept>
#include <string>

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
    HANDLE mapping =
        CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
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

#else

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    size_ = static_cast<std::size_t>(std::filesystem::file_size(path));
    address_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    close(descriptor); // the mapping keeps the file open
    if (address_ == MAP_FAILED) {
        throw std::runtime_error("cannot map " + path.string());
    }
}

MappedFile::~MappedFile() {
    munmap(address_, size_);
}

#endif

} // namespace bench
