// The record file's stream on POSIX hosts (see read_stream.hpp).
#include "platform/read_stream.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/map_rule.hpp"

namespace platform {

#ifdef __GLIBC__
namespace {

// --- what the stream reads in place ----------------------------------------

// The stream reads the file out of views of it mapped into memory where it
// can (see read_stream.hpp): a window of kWindow bytes, at a multiple of
// kWindow, while the walk runs in file order; pieces for a walk that jumps
// about, the whole file where it is at most kWholeMapLimit, otherwise
// kPiece bytes at a multiple of kPiece. A view is lent to the stream as its
// buffer, so that its links are read where they lie, with no copy.
//
// Only where pointers have 64 bits: a 32-bit process has little address
// space to spare, and its build is tried under an emulator whose mappings
// past 4 GiB and whose SIGBUS are not to be trusted. There every refill is
// a read.
constexpr bool kMapsViews = sizeof(void*) >= 8;
constexpr std::int64_t kWindow = std::int64_t{8} * 1024 * 1024;
// A window is mapped only once the walk has run in order for kMapAfter
// refills and more of the file than that lies ahead, so that a short run
// and a small file keep to reads.
constexpr int kMapAfter = 2;
// A walk that jumps about reads its far links out of pieces where the map
// rule says so (platform/map_rule.hpp): the whole file where it is at most
// kWholeMapLimit, otherwise kPiece bytes at a multiple of kPiece. With the
// system's default advice a page fault reads ahead around the page, so a
// cold file comes in in large pieces.
// Page tables cost 8 bytes a 4 KiB page of a view the walk has touched: a
// whole map of 2 GiB takes 4 MiB of them, and kViews pieces of 1 GiB, 8 MiB
// at most, whatever the file's size. A piece replaces another, the one used
// least recently, once the walk has earned it by as many far links as a
// piece has KiB (see map_rule.hpp).
constexpr std::int64_t kWholeMapLimit = std::int64_t{2} * 1024 * 1024 * 1024;
constexpr std::int64_t kPiece = std::int64_t{1} * 1024 * 1024 * 1024;
constexpr std::uint64_t kLinksPerPiece = kPiece / 1024;
constexpr std::size_t kViews = 4;

// The stream's own buffer starts on a page of its own, for the reads that
// are not in place. Where the heap would put it otherwise follows the
// allocations before it (the project's path among them), and some CPUs
// copy 64 KiB with rep movsb at half the speed for some placements of the
// copy's two ends.
constexpr std::size_t kBufferAlignment = 4096;
static_assert(kRunRead % kBufferAlignment == 0);

struct AlignedDelete {
    void operator()(char* memory) const {
        ::operator delete[](memory, std::align_val_t{kBufferAlignment});
    }
};

// One mapped view of the file: bytes [start, start + size) at `base`.
struct View {
    std::uint8_t* base = nullptr;
    std::int64_t start = 0;
    std::int64_t size = 0;
    std::uint64_t used = 0; // when it was last lent: larger is later
    bool window = false;

    [[nodiscard]] bool holds(std::int64_t offset) const {
        return base != nullptr && offset >= start && offset < start + size;
    }
    // (A bound of `<= base + size` would take a fault on the byte after
    // the view for the view's: the zeros then asked for it are none, that
    // mapping fails, and the fault goes on as it would have, so nothing
    // outside tells the two bounds apart.)
    [[nodiscard]] bool holds_address(const std::uint8_t* address) const {
        return base != nullptr && address >= base && address < base + size;
    }
};

// What the stream's functions work on: the descriptor, read and written at
// offsets of their own (pread, pwrite), so that a seek is only a number
// here and costs no system call; and the views, while any are mapped.
struct ReadCursor {
    Descriptor descriptor;
    std::FILE* stream = nullptr; // the stream made over this cursor
    bool writes = false;         // the stream's mode lets it write
    // The stream's buffer: glibc's setvbuf sizes only a buffer it is given.
    std::unique_ptr<char[], AlignedDelete> buffer{
        new (std::align_val_t{kBufferAlignment}, std::nothrow) char[kRunRead]};
    std::int64_t position = 0; // the file offset of the buffer's end
    bool jumped = false; // a seek moved the position since the last read
    int run = 0; // refills in a row that followed each other, up to kMapAfter
    MapRule rule{kLinksPerPiece}; // which far links come out of pieces
    std::array<View, kViews> views{};
    std::uint64_t clock = 0;
    MappedReads mapped;
    ReadCursor* next = nullptr; // this thread's cursors, for the handler

    ReadCursor();
    ReadCursor(const ReadCursor&) = delete;
    ReadCursor& operator=(const ReadCursor&) = delete;
    ReadCursor(ReadCursor&&) = delete;
    ReadCursor& operator=(ReadCursor&&) = delete;
    ~ReadCursor();

    View* view_at(std::int64_t offset);
    View* map_window(std::int64_t offset);
    View* map_piece(std::int64_t offset);
    View* map(std::int64_t start, std::int64_t size, bool window);
    void unmap(std::size_t index);
    void lend(View& view, std::int64_t offset, std::int64_t from,
              std::int64_t to);
    void take_back() const;
};

// --- a file cut short under a view -----------------------------------------

// A page of a view that lies wholly past the file's end, once another
// program has cut the file shorter, raises SIGBUS when touched. So does
// every page of the view after it: the handler maps zeros over the view
// from that page on, in one mapping, counts the cut met by the stream, and
// the read goes on. Whoever reads the stream looks at the count when done
// (mapped_reads). A fault anywhere else, and a SIGBUS that a process sent,
// is handed to what was there before, and the handler stays in place.
// The fault comes from a read of this thread's, so this thread's cursors
// are the ones to look through.
// (Kept for each thread, so that the handler reads a list that only its
// own thread changes. One list for every thread would behave the same in
// the programs, which read on one thread: only a caller opening record
// files on several threads at once would race on it, and no test here
// does.)
thread_local ReadCursor* t_cursors = nullptr;
struct sigaction g_before_bus {};
struct sigaction g_before_segv {};
std::size_t g_page = 4096;

// A signal that is no fault of these handlers' to mend: given to what was
// there before, as it would have been without them; the default action
// ends the process, as that signal asks. The handler stays.
void pass_on(int signal, siginfo_t* info, void* context,
             const struct sigaction& before) {
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(signal, info, context);
        return;
    }
    if (before.sa_handler == SIG_IGN) {
        return;
    }
    if (before.sa_handler != SIG_DFL) {
        before.sa_handler(signal);
        return;
    }
    // The default action, at once: a fault comes again on return, and a
    // signal sent is raised again, to be taken as the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    static_cast<void>(sigaction(signal, &fallback, nullptr));
    if (info->si_code <= 0) {
        static_cast<void>(raise(signal));
    }
}

extern "C" void on_bus_error(int signal, siginfo_t* info, void* context) {
    // Sent by a process (kill, sigqueue, tgkill: a code of 0 or less), not
    // a fault of a read: no cut, whatever address it claims.
    if (info->si_code <= 0) {
        pass_on(signal, info, context, g_before_bus);
        return;
    }
    const auto* const address = static_cast<const std::uint8_t*>(info->si_addr);
    for (ReadCursor* cursor = t_cursors; cursor != nullptr;
         cursor = cursor->next) {
        for (const View& view : cursor->views) {
            if (!view.holds_address(address)) {
                continue;
            }
            const auto from = static_cast<std::size_t>(address - view.base) /
                              g_page * g_page;
            if (mmap(view.base + from,
                     static_cast<std::size_t>(view.size) - from, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                     -1, 0) == MAP_FAILED) {
                break; // the fault comes again, to what was there before
            }
            ++cursor->mapped.cuts_met;
            return;
        }
    }
    pass_on(signal, info, context, g_before_bus);
}

// Views are read-only, so that a view costs no memory set aside for writes
// whatever the system's overcommit. glibc writes into the buffer it holds
// before it writes out: in a view lent to a stream that writes, that write
// faults, and the page it meets, alone, is made writable, a private copy
// that the stream's write drops once the bytes are out (restore_view). Any
// other fault goes on to what was there before.
extern "C" void on_write_fault(int signal, siginfo_t* info, void* context) {
    if (info->si_code == SEGV_ACCERR) {
        const auto* const address =
            static_cast<const std::uint8_t*>(info->si_addr);
        for (const ReadCursor* cursor = t_cursors; cursor != nullptr;
             cursor = cursor->next) {
            for (const View& view : cursor->views) {
                if (!cursor->writes || !view.holds_address(address)) {
                    continue;
                }
                const auto page = static_cast<std::size_t>(address - view.base) /
                                  g_page * g_page;
                if (mprotect(view.base + page, g_page,
                             PROT_READ | PROT_WRITE) == 0) {
                    return;
                }
            }
        }
    }
    pass_on(signal, info, context, g_before_segv);
}

bool catch_faults() {
    static const bool caught = [] {
        const long page = sysconf(_SC_PAGESIZE);
        if (page <= 0) {
            return false;
        }
        g_page = static_cast<std::size_t>(page);
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        struct sigaction writes = action;
        writes.sa_sigaction = on_write_fault;
        return sigaction(SIGBUS, &action, &g_before_bus) == 0 &&
               sigaction(SIGSEGV, &writes, &g_before_segv) == 0;
    }();
    return caught;
}

ReadCursor::ReadCursor() : next(t_cursors) {
    t_cursors = this;
}

ReadCursor::~ReadCursor() {
    for (std::size_t index = 0; index < kViews; ++index) {
        unmap(index);
    }
    for (ReadCursor** link = &t_cursors; *link != nullptr;
         link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
}

View* ReadCursor::view_at(std::int64_t offset) {
    for (View& view : views) {
        if (view.holds(offset)) {
            return &view;
        }
    }
    return nullptr;
}

// Takes the stream's buffer back from a view: empty, the stream's own.
void ReadCursor::take_back() const {
    char* const own = buffer.get();
    stream->_IO_buf_base = own;
    stream->_IO_buf_end = own + kRunRead;
    stream->_IO_read_base = stream->_IO_read_ptr = stream->_IO_read_end = own;
    stream->_IO_write_base = stream->_IO_write_ptr = stream->_IO_write_end =
        own;
}

// Unmaps views[index], where one is mapped.
void ReadCursor::unmap(std::size_t index) {
    View& view = views.at(index);
    if (view.base == nullptr) {
        return;
    }
    // The buffer taken back first, so that the stream never points at
    // memory let go. (Every caller then lends another view or reads into
    // the stream's own buffer before glibc looks at it again, so nothing
    // outside tells this from its absence.)
    if (stream != nullptr &&
        view.holds_address(
            reinterpret_cast<const std::uint8_t*>(stream->_IO_buf_base))) {
        take_back();
    }
    static_cast<void>(munmap(view.base, static_cast<std::size_t>(view.size)));
    view = View{};
}

// The length of the file, or -1 where it cannot be told.
std::int64_t length_of(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 ? std::int64_t{status.st_size} : -1;
}

// Maps the window that `offset` lies in, once the walk has run in order
// long enough and enough of the file lies ahead; null where it keeps to
// reads.
View* ReadCursor::map_window(std::int64_t offset) {
    if (!kMapsViews || run < kMapAfter || !catch_faults()) {
        return nullptr;
    }
    const std::int64_t length = length_of(descriptor.get());
    if (length - offset < std::int64_t{kMapAfter} * std::int64_t{kRunRead}) {
        return nullptr;
    }
    const std::int64_t start = offset / kWindow * kWindow;
    return map(start, std::min(kWindow, length - start), true);
}

// Maps the piece that `offset` lies in, for a far link the map rule reads
// out of a view; null where none is to be had.
View* ReadCursor::map_piece(std::int64_t offset) {
    if (!kMapsViews || !catch_faults()) {
        return nullptr;
    }
    // With every view taken by a piece, one goes only where the walk has
    // earned it: asked first, so that a link read instead costs no more
    // than its read.
    const bool full = std::none_of(views.begin(), views.end(), [](const View& view) {
        return view.base == nullptr || view.window;
    });
    if (full && !rule.may_replace()) {
        return nullptr;
    }
    const std::int64_t length = length_of(descriptor.get());
    if (offset >= length) {
        return nullptr;
    }
    std::int64_t start = 0;
    std::int64_t size = length;
    if (length > kWholeMapLimit) {
        start = offset / kPiece * kPiece;
        size = std::min(kPiece, length - start);
    }
    return map(start, size, false);
}

// Maps bytes [start, start + size) of the file. The window in file order
// goes once the walk has left it; views that overlap the new one go (the
// file has grown); then the one used least recently, where all are taken.
View* ReadCursor::map(std::int64_t start, std::int64_t size, bool window) {
    std::size_t free = kViews;
    for (std::size_t index = 0; index < kViews; ++index) {
        const View& view = views.at(index);
        if (view.base != nullptr &&
            ((window && view.window) ||
             (view.start < start + size && start < view.start + view.size))) {
            unmap(index);
        }
        if (view.base == nullptr && free == kViews) {
            free = index;
        }
    }
    if (free == kViews) {
        free = static_cast<std::size_t>(
            std::min_element(
                views.begin(), views.end(),
                [](const View& a, const View& b) { return a.used < b.used; }) -
            views.begin());
        unmap(free);
    }
    // Private and read-only, for a stream that writes too: the file's own
    // pages, with no memory set aside for writes, even under strict
    // overcommit. A page glibc writes into is made writable when it does
    // (on_write_fault), and what it puts there reaches the file only
    // through the stream's write, which then drops that copy
    // (restore_view).
    void* const made =
        mmap(nullptr, static_cast<std::size_t>(size), PROT_READ,
             MAP_PRIVATE | MAP_NORESERVE, descriptor.get(),
             static_cast<off_t>(start));
    if (made == MAP_FAILED) {
        return nullptr;
    }
    View& view = views.at(free);
    view.base = static_cast<std::uint8_t*>(made);
    view.start = start;
    view.size = size;
    view.window = window;
    return &view;
}

// Lends bytes [from, to) of `view`, a file's offsets, to the stream as its
// buffer, read on from `offset`. glibc takes what a refill returns as read
// at the buffer's start (its seek) or adds it to the buffer's end (its
// underflow): both are `offset`, and `to` becomes the buffer's end. What
// lies before, from `from`, is the buffer's too, for a seek back inside it
// (seek_from): a seek outside comes to the stream's functions.
void ReadCursor::lend(View& view, std::int64_t offset, std::int64_t from,
                      std::int64_t to) {
    auto* const base = reinterpret_cast<char*>(view.base);
    char* const at = base + (offset - view.start);
    // The buffer starts where the read does. (Nothing glibc 2.36 does with
    // it shows where the buffer starts: reads go on at the read pointer,
    // a seek inside it is seek_from's, from the read base, and bytes
    // written into it reach the file only through the stream's write. So
    // a buffer lent from the view's start would read and write the same.)
    stream->_IO_buf_base = at;
    stream->_IO_buf_end = base + (to - view.start);
    stream->_IO_read_base = base + (from - view.start);
    stream->_IO_read_ptr = stream->_IO_read_end = at;
    stream->_IO_write_base = stream->_IO_write_ptr = stream->_IO_write_end =
        at;
    view.used = ++clock;
    ++mapped.reads;
}

// --- the stream's functions -------------------------------------------------

extern "C" ssize_t cursor_read(void* cookie, char* buffer, std::size_t size) {
    auto& cursor = *static_cast<ReadCursor*>(cookie);
    // A refill of the stream's buffer, which glibc makes into the buffer it
    // holds: what it held is spent, and a view takes its place where there
    // is one. Asked first: mapping a view may take the buffer back.
    const bool refill = buffer == cursor.stream->_IO_buf_base;
    const std::int64_t at = cursor.position;
    View* view = nullptr;
    std::int64_t from = at;
    std::int64_t to = at;
    if (cursor.jumped) {
        // A far link: out of a piece where the map rule says so, the page
        // it lies in lent alone (so that the next far link comes here to
        // be judged too), or the whole piece once the walk is settled in
        // views; otherwise a small read.
        cursor.run = 0;
        size = std::min(size, kSeekRead);
        if (kMapsViews && cursor.rule.from_view(at)) {
            view = cursor.view_at(at);
            if (view == nullptr) {
                view = cursor.map_piece(at);
            }
            if (view == nullptr) {
                cursor.rule.read_instead();
            } else if (cursor.rule.settled()) {
                from = view->start;
                to = view->start + view->size;
            } else {
                from = std::max(view->start, at / MapRule::kPage * MapRule::kPage);
                to = std::min(view->start + view->size, from + MapRule::kPage);
            }
        }
    } else {
        // On in file order: the window, or the view it reads on in, lent
        // to its end where it is a window or the walk is settled in views,
        // else a buffer's worth of it.
        cursor.run = std::min(cursor.run + 1, kMapAfter);
        view = cursor.view_at(at);
        if (view == nullptr) {
            view = cursor.map_window(at);
        }
        if (view != nullptr && (view->window || cursor.rule.settled())) {
            from = view->start;
            to = view->start + view->size;
        } else if (view != nullptr) {
            from = std::max(view->start, at / MapRule::kPage * MapRule::kPage);
            to = std::min(view->start + view->size,
                          at + static_cast<std::int64_t>(kRunRead));
        }
    }
    cursor.jumped = false;
    if (view != nullptr && refill) {
        cursor.lend(*view, at, from, to);
        cursor.position = to;
        return static_cast<ssize_t>(to - at);
    }
    if (refill && buffer != cursor.buffer.get()) {
        cursor.take_back();
        buffer = cursor.buffer.get();
        size = std::min(size, kRunRead);
    }
    if (view != nullptr) {
        // A read into the caller's own memory: copied out of the view.
        // glibc's streams over functions read through their buffer alone
        // (its underflow reads into the buffer's start, however much is
        // asked for), so nothing in glibc comes here, and no test can:
        // this is for a C library that reads into the caller's memory.
        const std::int64_t offset = cursor.position - view->start;
        size = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(size), view->size - offset));
        std::memcpy(buffer, view->base + offset, size);
        ++cursor.mapped.reads;
        cursor.position += static_cast<std::int64_t>(size);
        return static_cast<ssize_t>(size);
    }
    for (;;) {
        const ssize_t got = pread(cursor.descriptor.get(), buffer, size,
                                  static_cast<off_t>(cursor.position));
        if (got >= 0 || errno != EINTR) {
            if (got > 0) {
                cursor.position += got;
            }
            return got;
        }
    }
}

// glibc puts what is written into the buffer it holds, at the buffer's
// start, whatever part of the file that is: in a view lent to it, bytes of
// another place. Once they are written out, the view's copies of those
// pages are dropped and made read-only again, and the view reads the
// file's own pages.
void restore_view(ReadCursor& cursor, const char* bytes, std::size_t size) {
    const auto* const from = reinterpret_cast<const std::uint8_t*>(bytes);
    for (const View& view : cursor.views) {
        if (!view.holds_address(from)) {
            continue;
        }
        const auto first = static_cast<std::size_t>(from - view.base) /
                           g_page * g_page;
        const std::size_t end = std::min(
            static_cast<std::size_t>(view.size),
            static_cast<std::size_t>(from - view.base) + size);
        static_cast<void>(
            madvise(view.base + first, end - first, MADV_DONTNEED));
        static_cast<void>(mprotect(view.base + first, end - first, PROT_READ));
        return;
    }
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
        const int reason = errno;
        restore_view(cursor, bytes, size);
        if (put > 0) {
            cursor.position += put;
        }
        // glibc takes 0 for a failure of its own kind; the system's reason
        // is in errno.
        errno = reason;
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
    // A step ahead by less than a small read, over the rest of a record,
    // is reading on in file order; any other move is a far link.
    if (target < cursor.position ||
        target - cursor.position >= static_cast<std::int64_t>(kSeekRead)) {
        cursor.jumped = true;
    }
    cursor.position = target;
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

MappedReads mapped_reads(std::FILE* stream) {
    for (const ReadCursor* cursor = t_cursors; cursor != nullptr;
         cursor = cursor->next) {
        if (cursor->stream == stream) {
            return cursor->mapped;
        }
    }
    return {};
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
    cursor_of_stream->stream = stream.get();
    cursor_of_stream->writes = std::strpbrk(mode, "wa+") != nullptr;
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
