// The input becomes a record file of exactly its bytes, whose chain is
// walked for a report, as chain_check does, and then repaired, as
// chain_truncate does; both are held against the reference walk over the
// bytes in memory, which shares nothing with the program's (see
// check_walk_and_repair). A walk that does not end shows as libFuzzer's
// timeout.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t input_size) {
    fuzz::check_walk_and_repair({input, input + input_size});
    return 0;
}
