// The record file's stream on Windows (see read_stream.hpp): the C
// runtime's own stream, whose far links are read out of views of the file
// where the map rule says so (platform/map_rule.hpp).
#include "platform/read_stream.hpp"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/handle_windows.hpp"
#include "platform/map_rule.hpp"

namespace platform {
namespace {

#ifndef _UCRT
// Views a 32-bit process can afford: kViews of kViewSize at most, at
// multiples of kViewSize (which the allocation granularity, 64 KiB,
// divides). A walk that jumps about reads its far links out of them where
// the map rule says so (platform/map_rule.hpp), as on Linux; a view
// replaces another, the one used least recently, once the walk has earned
// it by as many far links as a view has KiB, as on Linux.
constexpr std::int64_t kViewSize = std::int64_t{16} * 1024 * 1024;
constexpr std::size_t kViews = 4;
constexpr std::uint64_t kLinksPerView = kViewSize / 1024;

struct View {
    std::uint8_t* base = nullptr;
    std::int64_t start = 0;
    std::int64_t size = 0;
    std::uint64_t used = 0;
    bool zeroed = false; // an in-page error put zeros in its place

    [[nodiscard]] bool holds(std::int64_t offset) const {
        return base != nullptr && offset >= start && offset < start + size;
    }
    [[nodiscard]] bool holds_address(const void* address) const {
        const auto* const at = static_cast<const std::uint8_t*>(address);
        return base != nullptr && at >= base && at < base + size;
    }
};

// What a record stream has of the file mapped: the file's mapping object
// and its views; `synced` is where the handle's file pointer stands, the
// end of the view the stream's buffer points into last, so that the C
// runtime's next refill reads on from there.
struct StreamViews {
    std::FILE* stream = nullptr;
    int descriptor = -1;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    MapRule rule{kLinksPerView};
    std::array<View, kViews> views{};
    std::uint64_t clock = 0;
    std::int64_t synced = -1;
    MappedReads mapped;

    StreamViews() = default;
    StreamViews(const StreamViews&) = delete;
    StreamViews& operator=(const StreamViews&) = delete;
    StreamViews(StreamViews&&) = delete;
    StreamViews& operator=(StreamViews&&) = delete;
    ~StreamViews() { release(); }

    void unmap(View& view) const {
        if (view.base == nullptr) {
            return;
        }
        if (view.zeroed) {
            static_cast<void>(VirtualFree(view.base, 0, MEM_RELEASE));
        } else {
            static_cast<void>(UnmapViewOfFile(view.base));
        }
        // The runtime's buffer pointer, where it pointed into the view,
        // goes back to its own buffer, empty.
        if (view.holds_address(stream->_ptr)) {
            stream->_ptr = stream->_base;
            stream->_cnt = 0;
        }
        view = View{};
    }

    void release() {
        for (View& view : views) {
            unmap(view);
        }
        if (mapping != nullptr) {
            CloseHandle(mapping);
            mapping = nullptr;
        }
        synced = -1;
    }
};

// The record streams with views, this process's. A stream the C runtime
// has closed since is told by its state (msvcrt.dll clears a closed
// stream's _flag, and its FILE stays in the runtime's table) and by its
// descriptor, which no longer stands for the handle: its views go at the
// next look, before the next record file is opened.
//
// Made at the first look and kept to the process's end, so that nothing of
// it runs among the constructors before main, where the stack guard is
// seeded, nor among the destructors after it, when the runtime's streams
// are gone.
std::vector<std::unique_ptr<StreamViews>>& streams() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): kept to the end
    static auto* const list = new std::vector<std::unique_ptr<StreamViews>>;
    return *list;
}

bool still_open(const StreamViews& views) {
    return views.stream->_flag != 0 &&
           _fileno(views.stream) == views.descriptor &&
           handle_of(views.stream) == views.file;
}

void release_closed() {
    streams().erase(std::remove_if(streams().begin(), streams().end(),
                                   [](const auto& views) {
                                       return !still_open(*views);
                                   }),
                    streams().end());
}

// The views of `stream`, made where `make` asks and there are none. Only
// a new entry sweeps the closed ones away: each jump looks its stream up.
StreamViews* views_of(std::FILE* stream, bool make) {
    for (const auto& views : streams()) {
        if (views->stream == stream && still_open(*views)) {
            return views.get();
        }
    }
    if (!make) {
        return nullptr;
    }
    release_closed(); // a closed stream at this address among them
    g_release_views = release_views;
    auto views = std::make_unique<StreamViews>();
    views->stream = stream;
    views->descriptor = _fileno(stream);
    views->file = handle_of(stream);
    streams().push_back(std::move(views));
    return streams().back().get();
}

// A read that fails in a view: an in-page error (a file on a network or a
// disk that fails under the walk), or an access violation, which is what
// Wine raises for a file cut under the view from outside. The view is put
// out of use, zeros in its place, the stream counts a cut met, and the read
// goes on. Any other exception, and either kind outside the stream's own
// views, goes on to whoever handles it.
LONG CALLBACK on_in_page_error(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const bool failed_read =
        record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
        (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
         record.NumberParameters >= 2 && record.ExceptionInformation[0] == 0);
    if (!failed_read || record.NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address that failed
    const auto* const address = reinterpret_cast<const void*>(
        record.ExceptionInformation[1]);
    for (const auto& stream : streams()) {
        for (View& view : stream->views) {
            if (!view.holds_address(address) || view.zeroed) {
                continue;
            }
            void* const base = view.base;
            if (UnmapViewOfFile(base) == FALSE ||
                VirtualAlloc(base, static_cast<SIZE_T>(view.size),
                             MEM_RESERVE | MEM_COMMIT,
                             PAGE_READONLY) != base) {
                return EXCEPTION_CONTINUE_SEARCH;
            }
            view.zeroed = true;
            ++stream->mapped.cuts_met;
            return EXCEPTION_CONTINUE_EXECUTION;
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

bool catch_in_page_errors() {
    static const bool caught =
        AddVectoredExceptionHandler(1, on_in_page_error) != nullptr;
    return caught;
}

// The view that `offset` lies in, mapped where it is not yet; null where
// none can be.
View* view_at(StreamViews& views, std::int64_t offset) {
    for (View& view : views.views) {
        if (view.holds(offset)) {
            return &view;
        }
    }
    // With every view taken, one goes only where the walk has earned it:
    // asked first, so that a link read instead costs no more than its read.
    View& slot = *std::min_element(
        views.views.begin(), views.views.end(),
        [](const View& a, const View& b) { return a.used < b.used; });
    if (slot.base != nullptr && !views.rule.may_replace()) {
        return nullptr;
    }
    LARGE_INTEGER length{};
    if (!catch_in_page_errors() ||
        GetFileSizeEx(views.file, &length) == FALSE ||
        offset >= length.QuadPart) {
        return nullptr;
    }
    if (views.mapping == nullptr) {
        views.mapping = CreateFileMappingW(views.file, nullptr, PAGE_READONLY,
                                           0, 0, nullptr);
        if (views.mapping == nullptr) {
            return nullptr;
        }
    }
    const std::int64_t start = offset / kViewSize * kViewSize;
    const std::int64_t size = std::min(kViewSize, length.QuadPart - start);
    views.unmap(slot);
    void* const base = MapViewOfFile(
        views.mapping, FILE_MAP_READ,
        static_cast<DWORD>(static_cast<std::uint64_t>(start) >> 32),
        static_cast<DWORD>(static_cast<std::uint64_t>(start) & 0xFFFFFFFFU),
        static_cast<SIZE_T>(size));
    if (base == nullptr) {
        return nullptr;
    }
    slot.base = static_cast<std::uint8_t*>(base);
    slot.start = start;
    slot.size = size;
    return &slot;
}
#endif

} // namespace

#ifndef _UCRT
bool seek_in_view(std::FILE* stream, std::int64_t offset) {
    // Only the record file's stream: the runtime's own buffer, large, for
    // reading.
    if ((stream->_flag & _IOMYBUF) == 0 || stream->_base == nullptr ||
        (stream->_flag & _IOWRT) != 0 ||
        stream->_bufsiz < static_cast<int>(kRunRead)) {
        return false;
    }
    StreamViews* const views = views_of(stream, true);
    if (!views->rule.from_view(offset)) {
        return false;
    }
    View* const view = view_at(*views, offset);
    if (view == nullptr) {
        views->rule.read_instead();
        return false;
    }
    // The runtime refills at the handle's file pointer once the bytes lent
    // run out: it stands at the view's end.
    // It still stands there while the buffer points into a view: a refill
    // or a seek of the runtime's own moves the buffer pointer back to its
    // own buffer.
    const std::int64_t end = view->start + view->size;
    const bool lent = std::any_of(
        views->views.begin(), views->views.end(),
        [stream](const View& v) { return v.holds_address(stream->_ptr); });
    // Through the runtime, which also forgets an end of file its
    // descriptor met before.
    if (!lent || views->synced != end) {
        if (_lseeki64(views->descriptor, end, SEEK_SET) != end) {
            views->synced = -1;
            return false;
        }
        views->synced = end;
    }
    view->used = ++views->clock;
    ++views->mapped.reads;
    // The bytes to the view's end, read where they lie: _getc_nolock and
    // the runtime's reads take them through _ptr and _cnt alone.
    stream->_ptr = reinterpret_cast<char*>(view->base + (offset - view->start));
    stream->_cnt = static_cast<int>(std::min<std::int64_t>(end - offset, INT_MAX));
    stream->_flag = (stream->_flag & ~(_IOEOF | _IOERR)) |
                    ((stream->_flag & _IORW) != 0 ? _IOREAD : 0);
    return true;
}

void release_closed_views() {
    release_closed();
}

void release_views(std::FILE* stream) {
    if (StreamViews* const views = views_of(stream, false)) {
        views->release();
        streams().erase(std::find_if(
            streams().begin(), streams().end(),
            [views](const auto& entry) { return entry.get() == views; }));
    }
}

MappedReads mapped_reads(std::FILE* stream) {
    const StreamViews* const views = views_of(stream, false);
    return views == nullptr ? MappedReads{} : views->mapped;
}
#else
bool seek_in_view(std::FILE* /*stream*/, std::int64_t /*offset*/) {
    return false;
}
void release_views(std::FILE* /*stream*/) {}
void release_closed_views() {}
MappedReads mapped_reads(std::FILE* /*stream*/) {
    return {};
}
#endif

} // namespace platform
