// As fuzz_chain, over the large file that the input describes (see
// described_file): runs in order long enough for the stream's mapped
// window, far jumps that bring in its whole-file map, loops and links past
// the end among them. Its own target, so that fuzz_chain keeps the pace of
// small files.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t input_size) {
    fuzz::check_walk_and_repair(fuzz::described_file(input, input_size));
    return 0;
}
