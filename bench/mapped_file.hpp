// A whole file mapped read-only into memory, for the benchmark's floor: the
// walk with no stream at all.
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

} // namespace bench
