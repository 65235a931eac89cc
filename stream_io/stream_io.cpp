#include "stream_io/stream_io.hpp"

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

// Reads `N` bytes with the held getc, for a caller that holds the lock or
// has the stream to itself, and assembles them low byte first. Each byte is
// what get_char would store.
template <std::size_t N> std::uint32_t held_little_endian(std::FILE* stream) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < N; ++i) {
        value |= std::uint32_t{held_byte(stream)} << (8 * i);
    }
    return value;
}

// A null stream handed to a word or long reader: the byte reader reports it
// for every byte, then the reader itself. Kept out of the readers' way.
[[gnu::cold, gnu::noinline]] void report_null_value(std::size_t bytes,
                                                    const char* byte_reader,
                                                    const char* name) {
    for (std::size_t i = 0; i < bytes; ++i) {
        report_null_stream(byte_reader);
    }
    report_null_stream(name);
}

// Reads an `N`-byte value into `value`, for get_word and get_long and their
// unlocked forms, named `name`. The locked ones hold the stream's lock for
// all the bytes: each value then comes in one piece even when threads share
// the stream, and no byte pays for a lock of its own.
template <std::size_t N, bool Locked, typename Value>
int read_value(Value& value, std::FILE* stream, const char* name) {
    if (stream == nullptr) {
        report_null_value(N, Locked ? "get_char" : "get_char_unlocked", name);
        return 0;
    }
    std::uint32_t bits = 0;
    if constexpr (Locked) {
        const StreamLock lock(stream);
        bits = held_little_endian<N>(stream);
    } else {
        bits = held_little_endian<N>(stream);
    }
    value = static_cast<Value>(bits); // two's complement since C++20
    return 0;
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

int get_char_unlocked(std::uint8_t& byte, std::FILE* stream) {
    if (stream == nullptr) {
        report_null_stream("get_char_unlocked");
        return 0;
    }
    byte = held_byte(stream);
    return 0;
}

int get_word(std::uint16_t& word, std::FILE* stream) {
    return read_value<2, true>(word, stream, "get_word");
}

int get_word_unlocked(std::uint16_t& word, std::FILE* stream) {
    return read_value<2, false>(word, stream, "get_word_unlocked");
}

int get_long(std::int32_t& value, std::FILE* stream) {
    return read_value<4, true>(value, stream, "get_long");
}

int get_long_unlocked(std::int32_t& value, std::FILE* stream) {
    return read_value<4, false>(value, stream, "get_long_unlocked");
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
