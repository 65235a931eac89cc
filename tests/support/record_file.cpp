/*
 * Builds record files for tests, either as bytes in memory or sparsely on disk, and looks up
 * whether a file is mapped. The chain builders only produce lists of links; the two writers turn
 * such a list into four-byte fields, low byte first, at byte 4 of each 64-byte record. Both apply
 * links in list order, so a later entry for the same record replaces an earlier one.
 */
#include "tests/support/record_file.hpp"

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace test_support {
namespace {

// Gives the file `size` bytes; what it did not hold reads as zeros and, where
// the file system can, takes no space. Throws when it cannot be done.
void extend_sparse(const std::filesystem::path& path, std::int64_t size) {
#ifdef _WIN32
    // mingw's ftruncate64, behind resize_file, refuses any length beyond the
    // disk's free space, as if the file were not sparse: ask Windows itself.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + path.string());
    }
    DWORD returned = 0;
    // The result is ignored on purpose: where sparse files are refused, the extension below can
    // still work and merely takes up space.
    static_cast<void>(DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0,
                                      nullptr, 0, &returned, nullptr));
    LARGE_INTEGER end{};
    end.QuadPart = size;
    const bool extended =
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != FALSE &&
        SetEndOfFile(file) != FALSE;
    CloseHandle(file);
    if (!extended) {
        throw std::runtime_error("cannot extend " + path.string());
    }
#else
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
#endif
}

} // namespace

std::uint8_t filler(std::int64_t offset) {
    // Runs from 1 to 251: offset 250 gives 251 and offset 251 gives 1 again. As 251 shares no
    // factor with 64, neighbouring records differ.
    return static_cast<std::uint8_t>(offset % 251 + 1);
}

std::vector<Link> chain_in_file_order(std::int32_t last,
                                      std::int32_t last_link) {
    std::vector<Link> links;
    links.reserve(static_cast<std::size_t>(last) + 1);
    for (std::int32_t record = 0; record < last; ++record) {
        links.push_back({record, record + 1});
    }
    links.push_back({last, last_link});
    return links;
}

std::vector<Link> chain_far_apart(std::int32_t records,
                                  std::int32_t last_link) {
    std::vector<Link> links;
    links.reserve(static_cast<std::size_t>(records));
    std::int32_t low = 0;
    std::int32_t high = records - 1;
    // Five records give 0->4, 4->1, 1->3, 3->2, and the last link starts at 2. Four give 0->3,
    // 3->1, 1->2, 2->2; the entry added after the loop then overrides that self-link, so it must
    // stay last.
    while (low < high) {
        links.push_back({low, high});
        links.push_back({high, ++low});
        --high;
    }
    links.push_back({low, last_link});
    return links;
}

bytes record_bytes(std::int64_t size, const std::vector<Link>& links) {
    bytes content(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        content[static_cast<std::size_t>(i)] = filler(i);
    }
    for (const Link& link : links) {
        // Widened before multiplying, since record numbers from 33,554,432 up would overflow 32
        // bits. Record 3 has its field at 196.
        const std::int64_t field = std::int64_t{link.record} * 64 + 4;
        const auto bits = static_cast<std::uint32_t>(link.next);
        for (std::int64_t i = 0; i < 4 && field + i < size; ++i) {
            content[static_cast<std::size_t>(field + i)] =
                static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
    return content;
}

void write_sparse_record_file(const std::filesystem::path& path,
                              std::int64_t size,
                              const std::vector<Link>& links) {
    // The file must exist before it is extended: neither way of doing so creates one.
    write_file(path, bytes(16, 0x5A));
    extend_sparse(path, size);
    // Opening for both reading and writing keeps the length just set; output alone would truncate
    // the file.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const Link& link : links) {
        const auto bits = static_cast<std::uint32_t>(link.next);
        const std::array<char, 4> field{static_cast<char>(bits & 0xFFU),
                                        static_cast<char>(bits >> 8 & 0xFFU),
                                        static_cast<char>(bits >> 16 & 0xFFU),
                                        static_cast<char>(bits >> 24 & 0xFFU)};
        file.seekp(std::int64_t{link.record} * 64 + 4);
        file.write(field.data(), field.size());
    }
    // Closing flushes what is buffered, so the one check after it covers the opening, every write
    // and the flush.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write the sparse file " +
                                 path.string());
    }
}

bool mapped_here(const std::filesystem::path& path) {
    // Each line ends in the mapped file's name, after its device and inode.
    std::ifstream maps("/proc/self/maps");
    std::string name(" ");
    name += path.string();
    std::string line;
    while (std::getline(maps, line)) {
        // The leading space in the name makes the whole path match, not just the tail of a longer
        // one.
        if (line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace test_support
