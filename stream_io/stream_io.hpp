// Binary stream readers and writers over C stdio streams.
//
// Words and longs are stored low byte first on every host, with nothing
// around them. Every function reads or writes through the stream's buffer,
// one byte at a time, from the stream's current position; none of them opens,
// positions, flushes or closes the stream. The caller owns the stream.
//
// Each function accepts a null stream: it then prints one line to standard
// output, its own name followed by ": fp = NULL", and returns 0. The word and
// long functions pass the null stream on to the byte function for every byte
// first, so a null stream handed to get_long prints four "get_char" lines and
// then its own.
//
// A stream may be shared between threads as stdio allows: get_word and
// get_long hold the stream's lock for all their bytes, so each value comes
// in one piece. StreamLock holds it for longer runs of calls, and the
// _unlocked readers, as getc_unlocked does, leave the lock to a caller that
// holds it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace stream_io {

// Reads one byte into `byte`. At the end of input, and on a read error, the
// byte is 0xFF and the stream's end-of-file (or error) indicator is set; a
// real 0xFF byte is told apart only by those indicators. Returns 0. A null
// stream leaves `byte` untouched.
int get_char(std::uint8_t& byte, std::FILE* stream);

// Reads a 16-bit word, low byte first. A read past the end of input yields
// 0xFF for each missing byte; the result does not report it. Returns 0. A null
// stream leaves `word` untouched.
int get_word(std::uint16_t& word, std::FILE* stream);

// Reads a 32-bit long, low byte first, as get_word does: four bytes, 0xFF for
// each one missing, so a long cut short by the end of input is negative.
// Returns 0. A null stream leaves `value` untouched.
int get_long(std::int32_t& value, std::FILE* stream);

// get_char, get_word and get_long for a caller that holds the stream's lock
// (a StreamLock) or has the stream to itself: the same bytes, values and
// indicators, with no lock taken or released for each value. A null stream
// is reported as by the locked ones, under each function's own name
// ("get_char_unlocked: fp = NULL").
int get_char_unlocked(std::uint8_t& byte, std::FILE* stream);
int get_word_unlocked(std::uint16_t& word, std::FILE* stream);
int get_long_unlocked(std::int32_t& value, std::FILE* stream);

// Results of get_string.
inline constexpr int STRING_COMPLETE = 0;  // terminator read (or null stream)
inline constexpr int STRING_CUT_SHORT = 1; // input ended or failed first
inline constexpr int STRING_TOO_LONG = 2;  // the buffer filled first

// Reads a NUL-terminated string into `buffer`, never writing past its end.
//
// STRING_COMPLETE: the whole string and its terminator were read.
// STRING_CUT_SHORT: the input ended, or a read failed, before the terminator;
//   the bytes read are kept and followed by a NUL.
// STRING_TOO_LONG: the string does not fit; the buffer holds its first
//   `buffer.size() - 1` bytes and a NUL, and the stream stands at the first
//   byte not stored. An empty buffer reads nothing and gives this result.
//
// In every case but an empty buffer, the buffer then holds a NUL-terminated
// string. A null stream leaves the buffer untouched and gives STRING_COMPLETE.
int get_string(std::span<char> buffer, std::FILE* stream);

// Writes one byte. Returns the byte written (0 to 255), or -1 when the
// stream's buffer could not be written out to make room for it; 0 for a null
// stream.
int put_char(std::uint8_t byte, std::FILE* stream);

// Writes a 16-bit word, low byte first. Returns 0; a failed write shows only
// in the stream's error indicator.
int put_word(std::uint16_t word, std::FILE* stream);

// Writes a 32-bit long, low byte first. Returns 0, as put_word does.
int put_long(std::int32_t value, std::FILE* stream);

// Holds `stream`'s lock for the calling thread while it lives, as flockfile
// and funlockfile do (_lock_file and _unlock_file on Windows): stdio calls on
// the stream from other threads wait meanwhile, and holds nest. A null stream
// holds nothing.
class StreamLock {
  public:
    explicit StreamLock(std::FILE* stream);
    ~StreamLock();
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    StreamLock(StreamLock&&) = delete;
    StreamLock& operator=(StreamLock&&) = delete;

  private:
    std::FILE* stream_;
};

} // namespace stream_io
