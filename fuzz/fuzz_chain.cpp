// The input becomes a record file (its bytes, or the large file it
// describes: see record_file.hpp) whose chain is walked for a report, as
// chain_check does, and then repaired, as chain_truncate does; both are held
// against the reference walk over the bytes in memory, which shares nothing
// with the program's.
//
// The report must match the reference field for field (where the loop starts
// and how long it is included), and the walk must leave the file exactly as
// it was. The repair must then do what the report said: a chain that cannot
// be trusted leaves the file as it was; a sound one leaves it exactly
// (highest + 1) * 64 bytes long, every kept byte unchanged and zeros behind
// the input. A walk that does not end shows as libFuzzer's timeout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "chain/repair.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/record_file.hpp"
#include "platform/record_open.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t input_size) {
    const std::vector<std::uint8_t> bytes =
        fuzz::record_file_of(input, input_size);
    const std::uint8_t* const data = bytes.data();
    const std::size_t size = bytes.size();
    const fuzz::ScratchRecordFile record_file(data, size);
    const chain::ChainReport expected = fuzz::reference_walk(data, size);
    {
        platform::OpenError error;
        const platform::File file =
            platform::open_for_reading(record_file.path().native(), error);
        FUZZ_CHECK(file != nullptr);
        FUZZ_CHECK(chain::walk_chain(file.get()) == expected);
    }
    const std::vector<std::uint8_t> walked = record_file.content();
    FUZZ_CHECK(walked.size() == size);
    FUZZ_CHECK(std::equal(walked.begin(), walked.end(), data));

    chain::RepairResult result = chain::RepairResult::read_failed;
    {
        platform::OpenError error;
        const platform::File file =
            platform::open_for_update(record_file.path().native(), error);
        FUZZ_CHECK(file != nullptr);
        result = chain::truncate_after_chain(file.get());
    }
    const std::vector<std::uint8_t> after = record_file.content();
    if (expected.end != chain::ChainEnd::complete) {
        FUZZ_CHECK(result != chain::RepairResult::repaired);
        FUZZ_CHECK(after.size() == size);
        FUZZ_CHECK(std::equal(after.begin(), after.end(), data));
        return 0;
    }
    FUZZ_CHECK(result == chain::RepairResult::repaired);
    FUZZ_CHECK(static_cast<std::int64_t>(after.size()) == *expected.new_length);
    for (std::size_t i = 0; i < after.size(); ++i) {
        FUZZ_CHECK(after[i] == (i < size ? data[i] : 0));
    }
    return 0;
}
