// Owners of what the programs open: a C stream, and a file descriptor. Each
// closes what it holds when it goes, so that every return, the early ones
// included, closes what was opened, once.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32
// Set by the record file's stream (read_stream_windows.cpp) once it maps
// views of a file, which go before the stream is closed: Windows keeps a
// mapped file from being cut or replaced, by this process too.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
inline void (*g_release_views)(std::FILE* stream) = nullptr;
#endif

struct CloseFile {
    void operator()(std::FILE* stream) const noexcept {
#ifdef _WIN32
        if (g_release_views != nullptr) {
            g_release_views(stream);
        }
#endif
        static_cast<void>(std::fclose(stream));
    }
};

// A stream, closed when its owner goes. The close's result is not seen: a
// record file is only read through its stream, and its length is set
// through the descriptor.
using File = std::unique_ptr<std::FILE, CloseFile>;

// A file descriptor, closed when its owner goes; -1 holds nothing. Closing
// keeps errno, so that a return after a failed call still reports that
// call's failure.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return descriptor_; }
    [[nodiscard]] explicit operator bool() const noexcept {
        return descriptor_ >= 0;
    }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept {
        return std::exchange(descriptor_, -1);
    }
    // Closes the descriptor held, if any, and holds `descriptor` instead.
    void reset(int descriptor = -1) noexcept {
        const int old = std::exchange(descriptor_, descriptor);
        if (old >= 0 && old != descriptor) {
            const int saved = errno;
#ifdef _WIN32
            static_cast<void>(_close(old));
#else
            // Each descriptor is closed by the one owner that holds it;
            // cppcheck cannot follow the exchange above.
            // cppcheck-suppress doubleFree
            static_cast<void>(close(old));
#endif
            errno = saved;
        }
    }

  private:
    int descriptor_ = -1;
};

} // namespace platform
