// The input becomes a record file and is repaired. The file must then be
// either exactly as it was, or exactly (last + 1) * 64 bytes with every kept
// byte unchanged and zeros behind the input, where `last` ends a sound chain.
// Whether the chain is sound is decided by the reference walk over the bytes
// in memory; a walk that does not end shows as libFuzzer's timeout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "chain/repair.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/record_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
    const fuzz::ScratchRecordFile record_file(data, size);
    std::FILE* file = std::fopen(record_file.path().string().c_str(), "r+b");
    FUZZ_CHECK(file != nullptr);
    const int result = chain::truncate_after_chain(file);
    static_cast<void>(std::fclose(file));
    const std::vector<std::uint8_t> after = record_file.content();

    const chain::ChainReport expected = fuzz::reference_walk(data, size);
    if (expected.end != chain::ChainEnd::complete) {
        FUZZ_CHECK(result != chain::REPAIRED);
        FUZZ_CHECK(after.size() == size);
        FUZZ_CHECK(std::equal(after.begin(), after.end(), data));
        return 0;
    }
    FUZZ_CHECK(result == chain::REPAIRED);
    FUZZ_CHECK(static_cast<std::int64_t>(after.size()) == *expected.new_length);
    for (std::size_t i = 0; i < after.size(); ++i) {
        FUZZ_CHECK(after[i] == (i < size ? data[i] : 0));
    }
    return 0;
}
