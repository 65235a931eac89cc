#include "stream_io/stream_io.hpp"

#include <array>
#include <cstddef>

namespace stream_io {
namespace {

void report_null_stream(const char* function_name) {
    std::printf("%s: fp = NULL\n", function_name);
}

// The library's one host difference: the names of the stream's lock and of
// the getc that trusts the caller to hold it.
#ifdef _WIN32
void hold(std::FILE* stream) {
    _lock_file(stream);
}
void release(std::FILE* stream) {
    _unlock_file(stream);
}
std::uint8_t held_byte(std::FILE* stream) {
    return static_cast<std::uint8_t>(_getc_nolock(stream));
}
#else
void hold(std::FILE* stream) {
    flockfile(stream);
}
void release(std::FILE* stream) {
    funlockfile(stream);
}
std::uint8_t held_byte(std::FILE* stream) {
    return static_cast<std::uint8_t>(getc_unlocked(stream));
}
#endif

// Reads `N` bytes as get_char does and assembles them low byte first. A null
// stream goes through get_char itself, which reports it once per byte.
template <std::size_t N> std::uint32_t get_little_endian(std::FILE* stream) {
    std::array<std::uint8_t, N> bytes{};
    if (stream == nullptr) {
        for (std::uint8_t& byte : bytes) {
            get_char(byte, stream);
        }
    } else {
        // The bytes of a word or a long are read under one hold of the
        // stream: they come in one piece even when threads share it, and no
        // byte pays for a lock of its own. Each is what get_char would store.
        const StreamLock lock(stream);
        for (std::uint8_t& byte : bytes) {
            byte = held_byte(stream);
        }
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < N; ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

// Writes the low `N` bytes of `value` with put_char, low byte first.
template <std::size_t N>
void put_little_endian(std::uint32_t value, std::FILE* stream) {
    for (std::size_t i = 0; i < N; ++i) {
        put_char(static_cast<std::uint8_t>(value >> (8 * i)), stream);
    }
}

} // namespace

StreamLock::StreamLock(std::FILE* stream) : stream_(stream) {
    if (stream_ != nullptr) {
        hold(stream_);
    }
}

StreamLock::~StreamLock() {
    if (stream_ != nullptr) {
        release(stream_);
    }
}

int get_char(std::uint8_t& byte, std::FILE* stream) {
    if (stream == nullptr) {
        report_null_stream("get_char");
        return 0;
    }
    // EOF is -1, so its low byte 0xFF is what a read at the end yields.
    byte = static_cast<std::uint8_t>(std::getc(stream));
    return 0;
}

int get_word(std::uint16_t& word, std::FILE* stream) {
    const std::uint32_t value = get_little_endian<2>(stream);
    if (stream == nullptr) {
        report_null_stream("get_word");
        return 0;
    }
    word = static_cast<std::uint16_t>(value);
    return 0;
}

int get_long(std::int32_t& value, std::FILE* stream) {
    const std::uint32_t bits = get_little_endian<4>(stream);
    if (stream == nullptr) {
        report_null_stream("get_long");
        return 0;
    }
    value = static_cast<std::int32_t>(bits); // two's complement since C++20
    return 0;
}

int get_string(std::span<char> buffer, std::FILE* stream) {
    if (stream == nullptr) {
        report_null_stream("get_string");
        return STRING_COMPLETE;
    }
    if (buffer.empty()) {
        return STRING_TOO_LONG;
    }
    const std::size_t last = buffer.size() - 1;
    for (std::size_t i = 0;; ++i) {
        // getc's own EOF, not get_char's 0xFF: a failed read may leave the
        // end-of-file indicator clear, and some runtimes set no indicator at
        // all when a stream cannot be read.
        const int c = std::getc(stream);
        if (c == EOF) {
            buffer[i] = '\0';
            return STRING_CUT_SHORT;
        }
        buffer[i] = static_cast<char>(c);
        if (c == 0) {
            return STRING_COMPLETE;
        }
        if (i == last) {
            // Only the terminator would still have fitted: give the byte back
            // so the stream stands at the first byte not stored.
            static_cast<void>(std::ungetc(c, stream)); // one byte always fits
            buffer[i] = '\0';
            return STRING_TOO_LONG;
        }
    }
}

int put_char(std::uint8_t byte, std::FILE* stream) {
    if (stream == nullptr) {
        report_null_stream("put_char");
        return 0;
    }
    return std::putc(byte, stream);
}

int put_word(std::uint16_t word, std::FILE* stream) {
    put_little_endian<2>(word, stream);
    if (stream == nullptr) {
        report_null_stream("put_word");
    }
    return 0;
}

int put_long(std::int32_t value, std::FILE* stream) {
    put_little_endian<4>(static_cast<std::uint32_t>(value), stream);
    if (stream == nullptr) {
        report_null_stream("put_long");
    }
    return 0;
}

} // namespace stream_io
