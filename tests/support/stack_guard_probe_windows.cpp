// A Windows program with the programs' own stack guard
// (platform/stack_guard_windows.cpp), built as they are: it prints the
// guard it started with; given "smash N", it writes N bytes into a 16-byte
// buffer of one of its frames and returns through that frame, as a program
// whose stack a fault overwrote would; given "fill N", it has the checked
// memset fill that buffer with N bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __stack_chk_guard;

namespace {

constexpr std::size_t kBuffer = 16;

// Past the buffer's end where `count` is larger: the guard above it first.
// The optimiser is not told where the bytes go, so it cannot bound the
// loop by the buffer's size.
__attribute__((noinline)) char overwrite(std::size_t count) {
    char buffer[kBuffer] = {};
    char* bytes = &buffer[0];
    asm volatile("" : "+r"(bytes));
    for (std::size_t i = 0; i < count; ++i) {
        // The overrun is the point.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        bytes[i] = 'x';
    }
    asm volatile("" : : "r"(bytes) : "memory");
    return buffer[0];
}

// The same through memset, which _FORTIFY_SOURCE checks against the
// buffer's size.
__attribute__((noinline)) char fill(std::size_t count) {
    char buffer[kBuffer] = {};
    std::memset(&buffer[0], 'x', count);
    asm volatile("" : : "r"(&buffer[0]) : "memory");
    return buffer[0];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        const std::size_t count = std::strtoul(argv[2], nullptr, 10);
        const bool smash = std::strcmp(argv[1], "smash") == 0;
        const char first = smash ? overwrite(count) : fill(count);
        std::printf("returned %c\n", first);
        return 0;
    }
    std::printf("%p\n", __stack_chk_guard);
    return 0;
}
