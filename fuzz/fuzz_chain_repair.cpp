// The input becomes a record file and is repaired. The file must then be
// either exactly as it was, or exactly (last + 1) * 64 bytes with every kept
// byte unchanged and zeros behind the input, where `last` ends a sound chain.
// Whether the chain is sound is decided here by a separate, simpler walk over
// the bytes in memory; a walk that does not end shows as libFuzzer's timeout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "tool/chain_repair.hpp"

namespace {

// The chain's last record, or nothing when the chain cannot be trusted.
std::optional<std::int64_t> chain_end(const std::uint8_t* data,
                                      std::size_t size) {
    const auto length = static_cast<std::int64_t>(size);
    const std::int64_t linked = length < 8 ? 0 : (length - 8) / 64 + 1;
    if (linked == 0) {
        return std::nullopt;
    }
    const auto link_of = [data](std::int64_t record) {
        const std::uint8_t* field = data + record * 64 + 4;
        return static_cast<std::int32_t>(
            std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
            std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24);
    };
    // Record 0 cannot recur, so a chain of more than `linked - 1` steps has
    // visited some record twice.
    std::int64_t last = 0;
    std::int64_t steps = 0;
    for (std::int32_t next = link_of(0); next != 0; next = link_of(last)) {
        if (next < 0 || next >= linked || ++steps > linked - 1) {
            return std::nullopt;
        }
        last = next;
    }
    return last;
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::vector<std::uint8_t> content;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    FUZZ_CHECK(file != nullptr);
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        content.push_back(static_cast<std::uint8_t>(c));
    }
    static_cast<void>(std::fclose(file));
    return content;
}

const std::filesystem::path& record_file_path() {
    // One file per process: parallel fuzzing jobs must not share it.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("fuzz_chain_repair_" + std::to_string(std::random_device{}()) +
         ".ref");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
    const std::filesystem::path& path = record_file_path();
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);

    file = std::fopen(path.string().c_str(), "r+b");
    FUZZ_CHECK(file != nullptr);
    const int result = chain_repair::truncate_after_chain(file);
    static_cast<void>(std::fclose(file));
    const std::vector<std::uint8_t> after = read_all(path);

    const std::optional<std::int64_t> last = chain_end(data, size);
    if (!last) {
        FUZZ_CHECK(result != chain_repair::REPAIRED);
        FUZZ_CHECK(after.size() == size);
        FUZZ_CHECK(std::equal(after.begin(), after.end(), data));
        return 0;
    }
    FUZZ_CHECK(result == chain_repair::REPAIRED);
    FUZZ_CHECK(static_cast<std::int64_t>(after.size()) == (*last + 1) * 64);
    for (std::size_t i = 0; i < after.size(); ++i) {
        FUZZ_CHECK(after[i] == (i < size ? data[i] : 0));
    }
    return 0;
}
