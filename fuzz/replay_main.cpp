// Runs a fuzz target over saved inputs, for builds without libFuzzer: each
// argument is an input file or a folder of them. An input that breaks an
// invariant aborts the run; the last "replaying" line names it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

void replay(const std::filesystem::path& path) {
    std::printf("replaying %s\n", path.string().c_str());
    static_cast<void>(std::fflush(stdout));
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> content((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(
        reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

} // namespace

int main(int argc, char** argv) try {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(argv[i])) {
            inputs.assign(std::filesystem::directory_iterator(argv[i]),
                          std::filesystem::directory_iterator());
            std::sort(inputs.begin(), inputs.end());
        } else {
            inputs.emplace_back(argv[i]);
        }
        for (const auto& input : inputs) {
            replay(input);
            ++count;
        }
    }
    std::printf("%zu inputs replayed\n", count);
    return count > 0 ? 0 : 1; // an empty corpus is a broken test
} catch (const std::exception& error) {
    static_cast<void>(std::fprintf(stderr, "replay: %s\n", error.what()));
    return 1;
}
