// Linked into both programs: the stack protector's guard, and what ends the
// program when a guard or a checked buffer is found overwritten, in place
// of libssp's. libssp seeds the guard from a CryptoAPI context
// (CryptAcquireContext), which loads a whole cryptographic provider at
// every start, and under Wine the window system with it: some 45 ms before
// the program does anything, more than the repair of most files takes.
// Here the guard comes from RtlGenRandom, the system's own source of random
// bytes that such a provider draws on too, which costs next to nothing.
//
// The names are the compiler's and libssp's, reserved as they look. All
// four that libssp's own object defines are defined here, so that the
// linker never takes that object beside this one.
#include <windows.h>
// ntsecapi.h declares RtlGenRandom only after windows.h.
#include <ntsecapi.h>

#include <cstdint>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

// What every protected frame keeps a copy of and compares on its way out.
// Kept (used): the compiler's references to these names come after the
// link-time optimiser has looked for any.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
__attribute__((used)) void* __stack_chk_guard = nullptr;

__attribute__((noreturn, used)) void __stack_chk_fail();
__attribute__((noreturn, used)) void __stack_chk_fail_local();
__attribute__((noreturn, used)) void __chk_fail();

} // extern "C"

namespace {

// Says why on standard error and ends the process at once: nothing of a
// process whose stack was overwritten runs on, not even its exit handlers.
[[noreturn]] void stop(const char* message, DWORD length) {
    DWORD written = 0;
    static_cast<void>(WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, length,
                                &written, nullptr));
    static_cast<void>(TerminateProcess(GetCurrentProcess(), 3));
    for (;;) {
        // TerminateProcess on the process itself does not come back.
    }
}

// Runs before main, with the program's other constructors. It keeps no
// copy of the guard itself: the guard changes while it runs.
__attribute__((constructor, no_stack_protector)) void seed_the_guard() {
    if (RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard) &&
        __stack_chk_guard != nullptr) {
        return;
    }
    // No random bytes to be had: what differs between starts, as the C
    // runtimes take it where they have nothing better.
    LARGE_INTEGER counter{};
    static_cast<void>(QueryPerformanceCounter(&counter));
    const auto mixed =
        static_cast<std::uintptr_t>(counter.QuadPart) ^
        (static_cast<std::uintptr_t>(GetCurrentProcessId()) << 16U) ^
        static_cast<std::uintptr_t>(GetCurrentThreadId()) ^
        static_cast<std::uintptr_t>(GetTickCount());
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    __stack_chk_guard = reinterpret_cast<void*>(mixed | 1U);
}

} // namespace

extern "C" {

void __stack_chk_fail() {
    static constexpr char message[] = "*** stack smashing detected ***: "
                                      "terminated\r\n";
    stop(&message[0], sizeof message - 1);
}

void __stack_chk_fail_local() {
    __stack_chk_fail();
}

// A checked string or memory function (_FORTIFY_SOURCE) found its buffer
// too small.
void __chk_fail() {
    static constexpr char message[] = "*** buffer overflow detected ***: "
                                      "terminated\r\n";
    stop(&message[0], sizeof message - 1);
}

} // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
