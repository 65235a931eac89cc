// A whole file mapped read-only into memory, for the benchmark's floor: the
// walk with no stream at all; and the file's pages put out of memory, for
// its cold runs.
#pragma once

#include <cstddef>
#include <filesystem>

namespace bench {

class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& path); // throws
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&&) = delete;
    MappedFile& operator=(MappedFile&&) = delete;

    [[nodiscard]] const unsigned char* data() const {
        return static_cast<const unsigned char*>(address_);
    }
    [[nodiscard]] std::size_t size() const { return size_; }

  private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

// True where evict can put a file's pages out of the page cache (POSIX).
bool can_evict();

// Writes the file's pages out and drops them from the page cache, as after
// a restart, and returns how many of its pages are still in memory
// afterwards (mincore over a mapping of it); 0 when it worked. Throws where
// the file cannot be opened or mapped, or on Windows.
std::size_t evict(const std::filesystem::path& path);

} // namespace bench
