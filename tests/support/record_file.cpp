#include "tests/support/record_file.hpp"

#include <cstdio>

#include "stream_io/stream_io.hpp"
#include "tool/platform.hpp"

namespace test_support {

std::uint8_t filler(std::int64_t offset) {
    return static_cast<std::uint8_t>(offset % 251 + 1);
}

bytes record_bytes(std::int64_t size, const std::vector<Link>& links) {
    bytes content(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        content[static_cast<std::size_t>(i)] = filler(i);
    }
    for (const Link& link : links) {
        const std::int64_t field = std::int64_t{link.record} * 64 + 4;
        const auto bits = static_cast<std::uint32_t>(link.next);
        for (std::int64_t i = 0; i < 4 && field + i < size; ++i) {
            content[static_cast<std::size_t>(field + i)] =
                static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
    return content;
}

bool write_sparse_record_file(const std::filesystem::path& path,
                              std::int64_t size,
                              const std::vector<Link>& links) {
    write_file(path, bytes(16, 0x5A));
    std::FILE* file = platform::open_for_update(path.native());
    if (file == nullptr) {
        return false;
    }
    // Extending through the descriptor leaves a hole where the file system
    // supports one.
    if (!platform::set_file_length(file, size)) {
        static_cast<void>(std::fclose(file));
        return false;
    }
    for (const Link& link : links) {
        if (!platform::seek(file, std::int64_t{link.record} * 64 + 4)) {
            static_cast<void>(std::fclose(file));
            return false;
        }
        stream_io::put_long(link.next, file);
    }
    return std::fclose(file) == 0;
}

} // namespace test_support
