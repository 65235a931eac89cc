/*
 * Keeps the descriptor, the whole contents and the displaced handler at file level, because a
 * signal handler is given no object to find them in. The constructor fills in the contents and
 * descriptor before it takes SIGBUS, and the destructor undoes both steps in reverse.
 */
#include "tests/support/put_back_on_fault.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace test_support {

namespace {

struct sigaction g_before {};
int g_descriptor = -1;
bytes g_whole;
volatile std::sig_atomic_t g_put_back = 0;

extern "C" void put_back_then_pass_on(int signal, siginfo_t* info,
                                      void* context) {
    const auto size = static_cast<off_t>(g_whole.size());
    // Restores the length first, then the bytes from offset 0; the flag is set only if both
    // succeed in full.
    if (ftruncate(g_descriptor, size) == 0 &&
        pwrite(g_descriptor, g_whole.data(), g_whole.size(), 0) == size) {
        g_put_back = 1;
    }
    if ((g_before.sa_flags & SA_SIGINFO) != 0) {
        g_before.sa_sigaction(signal, info, context);
    }
}

} // namespace

PutBackOnFault::PutBackOnFault(const std::filesystem::path& path,
                               const bytes& whole) {
    g_whole = whole;
    g_put_back = 0;
    g_descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (g_descriptor < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    struct sigaction ours {};
    ours.sa_sigaction = put_back_then_pass_on;
    // SA_NODEFER keeps SIGBUS unblocked meanwhile, so a handler further on may jump out instead of
    // returning.
    ours.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    if (sigaction(SIGBUS, &ours, &g_before) != 0) {
        close(g_descriptor);
        throw std::runtime_error("cannot take SIGBUS");
    }
}

PutBackOnFault::~PutBackOnFault() {
    static_cast<void>(sigaction(SIGBUS, &g_before, nullptr));
    close(g_descriptor);
    g_descriptor = -1;
}

bool PutBackOnFault::in_front_of_a_handler() {
    return (g_before.sa_flags & SA_SIGINFO) != 0;
}

bool PutBackOnFault::put_back() {
    return g_put_back != 0;
}

} // namespace test_support
