// The record file's stream on POSIX hosts (see read_stream.hpp).
#include "platform/read_stream.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace platform {

#ifdef __GLIBC__
namespace {

// --- a copy out of a mapping that survives the file shrinking --------------

// A page of a mapping that lies past the file's end, once another program
// has cut the file shorter, raises SIGBUS when touched. The copy out of the
// mapping is guarded: the handler jumps back out of it and the copy fails
// instead. A fault anywhere else is handed to what was there before.
struct CopyGuard {
    sigjmp_buf back{};
    const std::uint8_t* from = nullptr; // the range being copied from
    std::size_t size = 0;
};
thread_local CopyGuard* t_guard = nullptr;
struct sigaction g_before {};

extern "C" void on_bus_error(int signal, siginfo_t* info, void* context) {
    CopyGuard* const guard = t_guard;
    const auto* const address = static_cast<const std::uint8_t*>(info->si_addr);
    if (guard != nullptr && address >= guard->from &&
        address < guard->from + guard->size) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
        siglongjmp(guard->back, 1);
    }
    // Not ours: the fault comes again, and goes where it went before.
    static_cast<void>(context);
    static_cast<void>(signal);
    static_cast<void>(sigaction(SIGBUS, &g_before, nullptr));
}

bool catch_bus_errors() {
    static const bool caught = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // Not deferred: the jump out leaves the handler without returning,
        // and SIGBUS must not stay blocked after it.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &g_before) == 0;
    }();
    return caught;
}

// Copies `size` bytes from `from`, a mapping of a file, into `to`. False
// when a page of them lay past the file's end by now.
bool guarded_copy(char* to, const std::uint8_t* from, std::size_t size) {
    CopyGuard guard;
    guard.from = from;
    guard.size = size;
    // sigsetjmp keeps no signal mask here, which would cost a system call.
    // The jump crosses no object's lifetime.
    // NOLINTNEXTLINE(cert-err52-cpp,cppcoreguidelines-pro-bounds-array-to-pointer-decay)
    if (sigsetjmp(guard.back, 0) != 0) {
        t_guard = nullptr;
        return false;
    }
    // The handler reads t_guard between two instructions of this function,
    // which the compiler cannot see: to it, memcpy reads no t_guard, so the
    // first store is dead and an optimised build drops it. The fences keep
    // both stores where they stand, the guard in place before the first
    // byte is copied and taken away only after the last.
    t_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_guard = nullptr;
    return true;
}

// --- the stream's functions -------------------------------------------------

// The mapped window: kWindow bytes of the file, at a multiple of kWindow.
// In file order, each refill is then a copy out of it, which costs a
// fraction of a read's copy out of the kernel. A window is mapped only once
// the walk has run in order for kMapAfter refills and more of the file
// than that lies ahead, so that a short run and a small file keep to
// reads.
//
// Only where pointers have 64 bits: a 32-bit process has little address
// space to spare, and its build is tried under an emulator whose mappings
// past 4 GiB and whose SIGBUS are not to be trusted. There every refill
// is a read.
constexpr std::int64_t kWindow = std::int64_t{8} * 1024 * 1024;
constexpr int kMapAfter = 2;
constexpr bool kMapsWindows = sizeof(void*) >= 8;

// A walk that jumps about: once it has jumped far this often, each refill
// after a jump is a copy out of a mapping of the whole file, where the page
// cache holds the pages either way, instead of a system call. With the
// system's default advice a page fault reads ahead around the page, so a
// cold file comes in in large pieces. Up to a size whose page tables stay
// small (8 bytes a 4 KiB page: 4 MiB for 2 GiB); a larger file keeps to
// reads. A copy out of the map looks at no length: the walk looks at the
// file's length once it is done (a file cut meanwhile reads as zeros in
// the page where it now ends, and faults past it).
constexpr int kWholeMapAfter = 16;
// What a refill right after a jump copies out of the map: one record's
// worth, where a system call's cost made a read of kSeekRead worth it.
constexpr std::size_t kMapSeekCopy = 64;
constexpr std::int64_t kWholeMapLimit = std::int64_t{2} * 1024 * 1024 * 1024;

// The stream's buffer starts on a page of its own. Where the heap would put
// it otherwise follows the allocations before it (the project's path among
// them), and some CPUs copy a refill's 64 KiB with rep movsb at half the
// speed for some placements of the copy's two ends; from a page, the window
// and the whole-file map, themselves on pages, are copied the same way at
// every placement.
constexpr std::size_t kBufferAlignment = 4096;
static_assert(kRunRead % kBufferAlignment == 0);

struct AlignedDelete {
    void operator()(char* memory) const {
        ::operator delete[](memory, std::align_val_t{kBufferAlignment});
    }
};

// What the stream's functions work on: the descriptor, read and written at
// offsets of their own (pread, pwrite), so that a seek is only a number
// here and costs no system call; and the window, while one is mapped.
struct ReadCursor {
    Descriptor descriptor;
    // The stream's buffer: glibc's setvbuf sizes only a buffer it is given.
    std::unique_ptr<char[], AlignedDelete> buffer{
        new (std::align_val_t{kBufferAlignment}, std::nothrow) char[kRunRead]};
    std::int64_t position = 0;
    bool jumped = false; // a seek moved the position since the last read
    int run = 0; // refills in a row that followed each other, up to kMapAfter
    int jumps = 0; // refills after a jump, up to kWholeMapAfter
    std::uint8_t* view = nullptr;
    std::int64_t view_start = 0;
    std::int64_t view_size = 0;
    bool whole = false; // the view is the whole file

    ReadCursor() = default;
    ReadCursor(const ReadCursor&) = delete;
    ReadCursor& operator=(const ReadCursor&) = delete;
    ReadCursor(ReadCursor&&) = delete;
    ReadCursor& operator=(ReadCursor&&) = delete;
    ~ReadCursor() { unmap(); }

    void unmap() {
        if (view != nullptr) {
            static_cast<void>(
                munmap(view, static_cast<std::size_t>(view_size)));
            view = nullptr;
            whole = false;
        }
    }
    // Maps the whole file once the walk has jumped far often enough, where
    // the process has the address space and the file is not too large.
    void map_whole() {
        if (!kMapsWindows || whole || jumps < kWholeMapAfter ||
            !catch_bus_errors()) {
            return;
        }
        struct stat status {};
        if (fstat(descriptor.get(), &status) != 0 || status.st_size <= 0 ||
            status.st_size > kWholeMapLimit) {
            return;
        }
        void* const mapped =
            mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                 MAP_SHARED, descriptor.get(), 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        unmap();
        view = static_cast<std::uint8_t*>(mapped);
        view_start = 0;
        view_size = status.st_size;
        whole = true;
    }
    [[nodiscard]] bool in_view(std::int64_t offset) const {
        return view != nullptr && offset >= view_start &&
               offset < view_start + view_size;
    }
    // Maps the window around `position` when the walk has run in order
    // long enough and enough of the file lies ahead; keeps to reads
    // otherwise.
    void map_ahead() {
        if (!kMapsWindows || run < kMapAfter || !catch_bus_errors()) {
            return;
        }
        unmap();
        struct stat status {};
        if (fstat(descriptor.get(), &status) != 0 ||
            status.st_size - position <
                std::int64_t{kMapAfter} * std::int64_t{kRunRead}) {
            return;
        }
        const std::int64_t start = position / kWindow * kWindow;
        const std::int64_t size =
            std::min<std::int64_t>(kWindow, status.st_size - start);
        void* const mapped =
            mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED,
                 descriptor.get(), static_cast<off_t>(start));
        if (mapped == MAP_FAILED) {
            return;
        }
        view = static_cast<std::uint8_t*>(mapped);
        view_start = start;
        view_size = size;
    }
};

thread_local std::uint64_t t_whole_map_copies = 0;

// Reads at the position: from the window where it holds the bytes, by pread
// otherwise. -1 with errno set on a failure, as pread.
ssize_t read_at(ReadCursor& cursor, char* buffer, std::size_t size) {
    if (cursor.in_view(cursor.position)) {
        const std::int64_t offset = cursor.position - cursor.view_start;
        size = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(size), cursor.view_size - offset));
        // A file cut short under the window faults past its new end, and
        // reads as zeros in the page where it now ends; a read would have
        // ended there. Either way the copy is not the file's: the read
        // fails, and the window goes.
        struct stat status {};
        t_whole_map_copies += cursor.whole ? 1 : 0;
        if (!guarded_copy(buffer, cursor.view + offset, size) ||
            (!cursor.whole &&
             (fstat(cursor.descriptor.get(), &status) != 0 ||
              status.st_size <
                  cursor.position + static_cast<std::int64_t>(size)))) {
            cursor.unmap();
            errno = EIO;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
    for (;;) {
        const ssize_t got = pread(cursor.descriptor.get(), buffer, size,
                                  static_cast<off_t>(cursor.position));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

extern "C" ssize_t cursor_read(void* cookie, char* buffer, std::size_t size) {
    auto& cursor = *static_cast<ReadCursor*>(cookie);
    if (cursor.jumped) {
        cursor.run = 0;
        cursor.jumps = std::min(cursor.jumps + 1, kWholeMapAfter);
        cursor.map_whole();
        size = std::min(size, cursor.whole ? kMapSeekCopy : kSeekRead);
    } else {
        // Out of the whole-file map, the refill that follows a jump's one
        // record copies what a read after a seek would have read; whole
        // buffers come after that.
        if (cursor.whole && cursor.run == 0) {
            size = std::min(size, kSeekRead);
        }
        cursor.run = std::min(cursor.run + 1, kMapAfter);
        if (!cursor.in_view(cursor.position)) {
            cursor.map_ahead();
        }
    }
    cursor.jumped = false;
    const ssize_t got = read_at(cursor, buffer, size);
    if (got > 0) {
        cursor.position += got;
    }
    return got;
}
extern "C" ssize_t cursor_write(void* cookie, const char* bytes,
                                std::size_t size) {
    auto& cursor = *static_cast<ReadCursor*>(cookie);
    for (;;) {
        const ssize_t put = pwrite(cursor.descriptor.get(), bytes, size,
                                   static_cast<off_t>(cursor.position));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put > 0) {
            cursor.position += put;
        }
        // glibc takes 0 for a failure of its own kind; the system's reason
        // is in errno.
        return put < 0 ? 0 : put;
    }
}

extern "C" int cursor_seek(void* cookie, off64_t* offset, int whence) {
    auto& cursor = *static_cast<ReadCursor*>(cookie);
    std::int64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = cursor.position;
        break;
    case SEEK_END: {
        struct stat status {};
        if (fstat(cursor.descriptor.get(), &status) != 0) {
            return -1;
        }
        base = status.st_size;
        break;
    }
    default:
        errno = EINVAL;
        return -1;
    }
    const std::int64_t target = base + *offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    if (target != cursor.position) {
        cursor.jumped = true;
        cursor.position = target;
    }
    *offset = target;
    return 0;
}

// The stream made last for a known length, and the length: the first
// file_type of that stream takes it. Closing the stream forgets it, so
// that another stream at the same address takes nothing.
struct KnownLength {
    std::FILE* stream = nullptr;
    const ReadCursor* cursor = nullptr;
    std::int64_t length = -1;
};
thread_local KnownLength t_known;

extern "C" int cursor_close(void* cookie) {
    const std::unique_ptr<ReadCursor> cursor(static_cast<ReadCursor*>(cookie));
    if (t_known.cursor == cursor.get()) {
        t_known = KnownLength{};
    }
    const int descriptor = cursor->descriptor.release();
    return close(descriptor);
}

} // namespace

std::uint64_t whole_map_copies() {
    return t_whole_map_copies;
}

bool take_known_length(std::FILE* stream, std::int64_t& length) {
    if (stream == nullptr || stream != t_known.stream) {
        return false;
    }
    length = t_known.length;
    t_known = KnownLength{};
    return true;
}

File read_stream_on(Descriptor descriptor, const char* mode,
                    std::int64_t known_length) {
    auto cursor = std::unique_ptr<ReadCursor>(new (std::nothrow) ReadCursor);
    if (!cursor || !cursor->buffer) {
        errno = ENOMEM;
        return nullptr;
    }
    const int number = descriptor.get();
    cursor->descriptor = std::move(descriptor);
    const cookie_io_functions_t functions{cursor_read, cursor_write,
                                          cursor_seek, cursor_close};
    File stream(fopencookie(cursor.get(), mode, functions));
    if (!stream) {
        return nullptr; // the cursor, going, closes the descriptor
    }
    ReadCursor* const cursor_of_stream = cursor.release(); // the stream's own
    // A stream of functions has no descriptor to glibc (its fileno is -2);
    // the one read through is given, so that fileno() finds it as for any
    // file stream. glibc itself reads and closes only through the functions.
    stream->_fileno = number;
    // The buffer goes with the cursor, which glibc lets go only once it is
    // done with the stream's buffer.
    if (std::setvbuf(stream.get(), cursor_of_stream->buffer.get(), _IOFBF,
                     kRunRead) != 0) {
        return nullptr;
    }
    t_known = known_length >= 0
                  ? KnownLength{stream.get(), cursor_of_stream, known_length}
                  : KnownLength{};
    return stream;
}

#else

bool take_known_length(std::FILE* /*stream*/, std::int64_t& /*length*/) {
    return false;
}

File read_stream_on(Descriptor descriptor, const char* mode,
                    std::int64_t /*known_length*/) {
    File stream(fdopen(descriptor.get(), mode));
    if (stream) {
        static_cast<void>(descriptor.release());
    }
    return stream;
}

#endif

} // namespace platform
