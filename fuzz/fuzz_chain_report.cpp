// The input becomes a record file whose chain is walked for a report, as
// chain_check does, and then repaired. The report must match the reference
// walk's field for field (where the loop starts and how long it is
// included), the walk must leave the file exactly as it was, and the repair
// must do what the report said: set the length it named, or change nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "chain/repair.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/record_file.hpp"
#include "platform/platform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
    const fuzz::ScratchRecordFile record_file(data, size);
    platform::OpenFailure failure = platform::OpenFailure::none;
    std::FILE* file =
        platform::open_for_reading(record_file.path().native(), failure);
    FUZZ_CHECK(file != nullptr);
    const chain::ChainReport report = chain::walk_chain(file);
    static_cast<void>(std::fclose(file));
    FUZZ_CHECK(report == fuzz::reference_walk(data, size));
    const std::vector<std::uint8_t> walked = record_file.content();
    FUZZ_CHECK(walked.size() == size);
    FUZZ_CHECK(std::equal(walked.begin(), walked.end(), data));

    file = std::fopen(record_file.path().string().c_str(), "r+b");
    FUZZ_CHECK(file != nullptr);
    const int result = chain::truncate_after_chain(file);
    static_cast<void>(std::fclose(file));
    const std::vector<std::uint8_t> after = record_file.content();
    if (report.end == chain::ChainEnd::complete) {
        FUZZ_CHECK(result == chain::REPAIRED);
        FUZZ_CHECK(static_cast<std::int64_t>(after.size()) ==
                   *report.new_length);
    } else {
        FUZZ_CHECK(result != chain::REPAIRED);
        FUZZ_CHECK(after.size() == size);
    }
    return 0;
}
