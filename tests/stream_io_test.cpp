// The binary stream readers and writers, on real temporary files.
#include "stream_io/stream_io.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/owners.hpp"
#include "tests/support/capture_stdout.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::bytes;

// A temporary stream holding `content`, positioned at its start.
class ByteStream {
  public:
    // Writes `content` and goes back to the start. A short write throws, so a test never runs on a
    // partly filled stream.
    explicit ByteStream(const bytes& content)
        : file_(test_support::temporary_stream()) {
        if (!file_) {
            throw std::runtime_error("no temporary file");
        }
        if (std::fwrite(content.data(), 1, content.size(), file_.get()) !=
            content.size()) {
            throw std::runtime_error("cannot fill the stream");
        }
        // C requires a repositioning call between writing and reading on one stream. It also puts
        // the first read at byte 0.
        std::rewind(file_.get());
    }

    [[nodiscard]] std::FILE* get() const { return file_.get(); }

    // Everything written so far.
    [[nodiscard]] bytes content() const {
        // Flushes what stdio still buffers, then reads from byte 0 to the end. The stream is left
        // at its end, so a test that wants to read on has to rewind first.
        std::FILE* const file = file_.get();
        static_cast<void>(std::fflush(file));
        std::rewind(file);
        bytes result;
        for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
            result.push_back(static_cast<std::uint8_t>(c));
        }
        return result;
    }

  private:
    platform::File file_;
};

// --- get_long, get_word ---------------------------------------------------

struct LongCase {
    // Becomes the last part of the test's name through CaseName, so it has to be unique within the
    // suite and made of letters, digits or underscores.
    const char* name;
    bytes input;
    std::int32_t expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages instead of the struct's raw bytes.
void PrintTo(const LongCase& row, std::ostream* out) {
    *out << row.name;
}

// Every reader is tried in its locked form and in its unlocked one, under
// the StreamLock its caller holds: the same value, the same indicator.
constexpr std::array<bool, 2> kLockedThenUnlocked{false, true};

const char* reader_form(bool unlocked) {
    return unlocked ? "the _unlocked form under a StreamLock"
                    : "the locked form";
}

// Reads `input` with `locked` and with `unlocked` under a StreamLock, each
// into a value that starts as `start`: each gives `expected`, and sets the
// end-of-file indicator just where the input is shorter than the value.
template <typename Value>
void expect_both_forms(const bytes& input, int (*locked)(Value&, std::FILE*),
                       int (*unlocked)(Value&, std::FILE*), Value start,
                       Value expected) {
    for (const bool use_unlocked : kLockedThenUnlocked) {
        SCOPED_TRACE(reader_form(use_unlocked));
        ByteStream stream(input);
        Value value = start;
        {
            // The conditional gives the locked pass a null stream, on which a StreamLock holds
            // nothing, so one block serves both passes.
            const stream_io::StreamLock lock(use_unlocked ? stream.get()
                                                          : nullptr);
            // The result is 0 even when the input runs out. A caller learns of the end from the
            // stream's indicator, not from the return value.
            EXPECT_EQ((use_unlocked ? unlocked : locked)(value, stream.get()),
                      0);
        }
        EXPECT_EQ(value, expected);
        // With exactly sizeof(Value) bytes the indicator must stay clear, which also shows that
        // the reader does not look ahead. Three bytes for a four-byte long set it.
        EXPECT_EQ(std::feof(stream.get()) != 0, input.size() < sizeof(Value));
    }
}

class GetLong : public testing::TestWithParam<LongCase> {};

TEST_P(GetLong, AssemblesLowByteFirstWithFfPastTheEnd) {
    const LongCase& c = GetParam();
    // The start value 12345 is no row's expected value, so a reader that left its argument alone
    // would fail each row.
    expect_both_forms<std::int32_t>(c.input, stream_io::get_long,
                                    stream_io::get_long_unlocked, 12345,
                                    c.expected);
}

// Each byte goes eight bits above the one before: 0x78, 0x56, 0x34, 0x12 give 0x12345678. With
// only 0x34, 0x12 left, the two missing upper bytes become 0xFF and the result is 0xFFFF1234.
INSTANTIATE_TEST_SUITE_P(
    Patterns, GetLong,
    testing::Values(
        LongCase{"One", {0x01, 0x00, 0x00, 0x00}, 1},
        LongCase{"MinusTwo", {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        LongCase{"AllByteLanes", {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        LongCase{"Min", {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
        LongCase{"Max", {0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
        // The end of input reads as 0xFF bytes: a short long is negative.
        LongCase{"AtEndOfInput", {}, -1},
        LongCase{"TwoBytesLeft",
                 {0x34, 0x12},
                 static_cast<std::int32_t>(0xFFFF1234U)},
        LongCase{"ThreeBytesLeft",
                 {0x00, 0x00, 0x00},
                 static_cast<std::int32_t>(0xFF000000U)}),
    test_support::CaseName());

struct WordCase {
    const char* name;
    bytes input;
    std::uint16_t expected;
};
void PrintTo(const WordCase& row, std::ostream* out) {
    *out << row.name;
}

class GetWord : public testing::TestWithParam<WordCase> {};

TEST_P(GetWord, AssemblesLowByteFirstWithFfPastTheEnd) {
    const WordCase& c = GetParam();
    expect_both_forms<std::uint16_t>(c.input, stream_io::get_word,
                                     stream_io::get_word_unlocked, 7,
                                     c.expected);
}

// The first byte is the low one: 0x02, 0x01 is 2 + 1 * 256 = 258. A lone 0x2A gets 0xFF as its
// high byte, which gives 0xFF2A.
INSTANTIATE_TEST_SUITE_P(
    Patterns, GetWord,
    testing::Values(WordCase{"TwoFiftyEight", {0x02, 0x01}, 258},
                    WordCase{"Max", {0xFF, 0xFF}, 65535},
                    WordCase{"AtEndOfInput", {}, 0xFFFF},
                    WordCase{"OneByteLeft", {0x2A}, 0xFF2A}),
    test_support::CaseName());

TEST(GetChar, ReadsBytesThenFfWithEndOfFileSet) {
    for (const bool unlocked : kLockedThenUnlocked) {
        SCOPED_TRACE(reader_form(unlocked));
        ByteStream stream({0x00, 0xFF, 0x7F});
        // Held for the whole pass, so the calls to feof below run under it too. The same thread
        // may do that because stdio's stream locks are recursive.
        const stream_io::StreamLock lock(unlocked ? stream.get() : nullptr);
        const auto get = [&stream, unlocked](std::uint8_t& byte) {
            return unlocked ? stream_io::get_char_unlocked(byte, stream.get())
                            : stream_io::get_char(byte, stream.get());
        };
        // Starts at a value other than the first byte, 0x00, so the first read has to store
        // something.
        std::uint8_t byte = 1;
        for (const int expected : {0x00, 0xFF, 0x7F}) {
            EXPECT_EQ(get(byte), 0);
            EXPECT_EQ(byte, expected);
            EXPECT_EQ(std::feof(stream.get()), 0); // a real 0xFF is no end
        }
        // The fourth read finds nothing left. It gives 0xFF just as the second one did, and only
        // the end-of-file indicator tells the two apart.
        EXPECT_EQ(get(byte), 0);
        EXPECT_EQ(byte, 0xFF);
        EXPECT_NE(std::feof(stream.get()), 0);
    }
}

TEST(GetLongSequence, ConsumesExactlyFourBytes) {
    ByteStream stream({0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
    std::int32_t first = 0;
    std::int32_t second = 0;
    // Two reads in a row show the step: had the first taken three or five bytes, the second would
    // start off its boundary and not give 2.
    stream_io::get_long(first, stream.get());
    stream_io::get_long(second, stream.get());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

// Threads sharing a stream each get whole values: a word's or a long's bytes
// are never mixed with another value's. Every value in the stream repeats
// one byte, and neighbours differ, so a value torn between reads shows.
// Returns how many torn values `read_whole` found, `size` bytes at a time.
int torn_values(std::size_t size,
                const std::function<bool(std::FILE*)>& read_whole) {
    // Four threads of 20,000 reads take exactly the 80,000 values written, so no read reaches the
    // end. There the 0xFF fill would look like a whole value.
    constexpr std::size_t kThreads = 4;
    constexpr int kValuesPerThread = 20000;
    bytes content;
    for (int i = 0; i < static_cast<int>(kThreads) * kValuesPerThread; ++i) {
        // The remainder by 251 fits in one byte, and neighbours differ even at the wrap, where 250
        // is followed by 0.
        content.insert(content.end(), size, static_cast<std::uint8_t>(i % 251));
    }
    const ByteStream stream(content);
    std::vector<int> torn(kThreads, 0);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < kThreads; ++t) {
        // Takes `t` by value, since the loop variable changes while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined below.
        readers.emplace_back([&, t] {
            for (int i = 0; i < kValuesPerThread; ++i) {
                // Each thread counts in its own element, so the counters need no lock. The
                // predicate only returns a bool, which leaves the assertions to the main thread.
                torn[t] += static_cast<int>(!read_whole(stream.get()));
            }
        });
    }
    // The sum may be taken only after each thread has been joined, because the join is what makes
    // its last count visible here.
    for (std::thread& reader : readers) {
        reader.join();
    }
    return std::accumulate(torn.begin(), torn.end(), 0);
}

TEST(SharedStream, EachLongAndWordComesInOnePiece) {
    EXPECT_EQ(torn_values(4,
                          [](std::FILE* stream) {
                              std::int32_t value = 0;
                              stream_io::get_long(value, stream);
                              const auto bits =
                                  static_cast<std::uint32_t>(value);
                              // The product repeats the low byte in all four places: 0x07 becomes
                              // 0x07070707. A torn 0x08070707 has the same low byte but differs
                              // from that product.
                              return bits == (bits & 0xFFU) * 0x01010101U;
                          }),
              0);
    EXPECT_EQ(torn_values(2,
                          [](std::FILE* stream) {
                              std::uint16_t word = 0;
                              stream_io::get_word(word, stream);
                              // The same test for two bytes: 0x07 * 0x0101 is 0x0707. The largest
                              // product, 0xFF * 0x0101, is 65535 and still fits in an int.
                              return word == (word & 0xFF) * 0x0101;
                          }),
              0);
    // The unlocked readers under the lock each thread takes around them.
    EXPECT_EQ(torn_values(4,
                          [](std::FILE* stream) {
                              std::int32_t value = 0;
                              {
                                  // The lock spans the whole four-byte read, since the unlocked
                                  // reader leaves it to its caller to keep other threads out
                                  // between bytes. The check below needs only the local value, so
                                  // the lock is dropped before it.
                                  const stream_io::StreamLock lock(stream);
                                  stream_io::get_long_unlocked(value, stream);
                              }
                              const auto bits =
                                  static_cast<std::uint32_t>(value);
                              return bits == (bits & 0xFFU) * 0x01010101U;
                          }),
              0);
}

// A lock on no stream holds nothing, and taking or dropping it is harmless.
TEST(SharedStream, LockOnANullStreamHoldsNothing) {
    { const stream_io::StreamLock nothing(nullptr); }
    const ByteStream stream({1, 0, 0, 0});
    std::int32_t value = 0;
    // An ordinary locked read still works after the null lock has come and gone.
    stream_io::get_long(value, stream.get());
    EXPECT_EQ(value, 1);
}

// --- get_string -----------------------------------------------------------

struct StringCase {
    const char* name;
    bytes input;
    std::size_t buffer_size;
    // 0 when the terminator was read, 1 when the input ended before it, 2 when the buffer had no
    // room for the rest.
    int expected_result;
    std::string expected_text; // the buffer up to its first NUL
    int next_byte;             // what the stream reads next (EOF: nothing)
};
void PrintTo(const StringCase& row, std::ostream* out) {
    *out << row.name;
}

class GetString : public testing::TestWithParam<StringCase> {};

TEST_P(GetString, StopsAtTerminatorEndOrFullBuffer) {
    const StringCase& c = GetParam();
    ByteStream stream(c.input);
    // Guard bytes behind the buffer show any write past its end.
    std::vector<char> storage(c.buffer_size + 8, '#');
    // The reader sees only the first `buffer_size` characters. The eight behind them belong to the
    // vector, so a write that runs a little too far lands in them and can be checked.
    const std::span<char> buffer(storage.data(), c.buffer_size);

    EXPECT_EQ(stream_io::get_string(buffer, stream.get()), c.expected_result);
    // Reads up to the first NUL, so it depends on get_string ending the text inside the buffer in
    // each of its three outcomes.
    EXPECT_EQ(std::string(storage.data()), c.expected_text);
    for (std::size_t i = c.buffer_size; i < storage.size(); ++i) {
        EXPECT_EQ(storage[i], '#') << "written past the buffer at " << i;
    }
    // Checks where the stream was left: behind the terminator after a whole string, and at the
    // first character that did not fit after one that was too long.
    EXPECT_EQ(std::getc(stream.get()), c.next_byte);
}

// One position is kept for the NUL. In TooLong a buffer of 3 takes 'a' and 'b', and 'c' stays in
// the stream with result 2. ExactFit has the same text and size, but its next byte is the
// terminator, which is consumed for result 0. EndAtLastPosition also fills both text positions,
// then meets the end of input, so it gives 1 and not 2.
INSTANTIATE_TEST_SUITE_P(
    Results, GetString,
    testing::Values(
        StringCase{"Whole", {'a', 'b', 0, 'c'}, 16, 0, "ab", 'c'},
        StringCase{"EmptyString", {0, 'c'}, 16, 0, "", 'c'},
        StringCase{"ExactFit", {'a', 'b', 0, 'c'}, 3, 0, "ab", 'c'},
        StringCase{"HighBytesKept", {0xFF, 0x80, 0}, 8, 0, "\xFF\x80", EOF},
        StringCase{"EndBeforeTerminator", {'a', 'b'}, 16, 1, "ab", EOF},
        StringCase{"AtEndOfInput", {}, 16, 1, "", EOF},
        StringCase{"EndAtLastPosition", {'a', 'b'}, 3, 1, "ab", EOF},
        StringCase{"TooLong", {'a', 'b', 'c', 0}, 3, 2, "ab", 'c'},
        StringCase{"TooLongByOne", {'a', 'b', 'c', 'd', 0}, 4, 2, "abc", 'd'},
        StringCase{"OneByteBuffer", {'a', 0}, 1, 2, "", 'a'},
        StringCase{"OneByteBufferEmptyString", {0, 'x'}, 1, 0, "", 'x'}),
    test_support::CaseName());

// Without room for even the NUL the string counts as too long, and the first byte has to stay in
// the stream.
TEST(GetString, EmptyBufferReadsNothing) {
    ByteStream stream({'a', 0});
    EXPECT_EQ(stream_io::get_string(std::span<char>(), stream.get()),
              stream_io::STRING_TOO_LONG);
    EXPECT_EQ(std::getc(stream.get()), 'a');
}

TEST(GetString, ReadErrorEndsTheStringInsteadOfSpinning) {
    // A stream open for writing only fails every read; the end-of-file
    // indicator stays clear.
    const test_support::TempDir dir;
    const auto path = dir / "write_only";
    test_support::write_file(path, {'a', 'b', 0});
    // Append mode keeps the file's bytes, where "wb" would empty it. The reads therefore fail
    // because of the mode, not because there is nothing to read.
    std::FILE* stream = std::fopen(path.string().c_str(), "ab");
    ASSERT_NE(stream, nullptr);
    std::array<char, 8> buffer{};
    // The fill shows how far get_string wrote: position 0 gets the NUL and position 1 has to keep
    // its '#'.
    buffer.fill('#');
    EXPECT_EQ(stream_io::get_string(buffer, stream),
              stream_io::STRING_CUT_SHORT);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
    static_cast<void>(std::fclose(stream));
}

TEST(GetChar, StreamThatFailsEveryReadYieldsFf) {
    const test_support::TempDir dir;
    const auto path = dir / "write_only";
    test_support::write_file(path, {0x12, 0x34, 0x56});
    for (const bool unlocked : kLockedThenUnlocked) {
        SCOPED_TRACE(reader_form(unlocked));
        // Opened afresh for each form, so the error indicator set by one pass cannot carry over
        // into the other.
        std::FILE* stream = std::fopen(path.string().c_str(), "ab");
        ASSERT_NE(stream, nullptr);
        std::uint8_t byte = 0;
        std::uint16_t word = 0;
        std::int32_t value = 0;
        {
            // The inner block ends the lock before fclose below. A lock that lived longer would
            // release a stream already closed.
            const stream_io::StreamLock lock(unlocked ? stream : nullptr);
            if (unlocked) {
                stream_io::get_char_unlocked(byte, stream);
                stream_io::get_word_unlocked(word, stream);
                stream_io::get_long_unlocked(value, stream);
            } else {
                stream_io::get_char(byte, stream);
                stream_io::get_word(word, stream);
                stream_io::get_long(value, stream);
            }
        }
        // Each failed byte reads as 0xFF, so the word is 0xFFFF and the long has all its bits set,
        // which is -1. The start values of 0 show that the readers stored these.
        EXPECT_EQ(byte, 0xFF);
        EXPECT_EQ(word, 0xFFFF);
        EXPECT_EQ(value, -1);
        EXPECT_EQ(std::feof(stream), 0) << "a failed read is not the end";
        static_cast<void>(std::fclose(stream));
    }
}

// --- writers --------------------------------------------------------------

TEST(PutLong, WritesLowByteFirst) {
    // The writes follow one another without a seek, so the bytes compared below also show that
    // each writer advances by its own size. -2 is 0xFFFFFFFE, stored as FE FF FF FF, and 258 is
    // 0x0102, stored as 02 01.
    ByteStream stream({});
    stream_io::put_long(1, stream.get());
    stream_io::put_long(-2, stream.get());
    stream_io::put_word(258, stream.get());
    EXPECT_EQ(stream.content(), (bytes{0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF,
                                       0xFF, 0x02, 0x01}));
}

TEST(PutChar, ReturnsTheByteWrittenNotEof) {
    ByteStream stream({});
    // 0xFF is the byte that could be mistaken for a failure: widened as a signed char it would
    // come back as -1.
    EXPECT_EQ(stream_io::put_char(0xFF, stream.get()), 255);
    EXPECT_EQ(stream_io::put_char(0x00, stream.get()), 0);
    EXPECT_EQ(stream.content(), (bytes{0xFF, 0x00}));
}

TEST(PutChar, ReturnsMinusOneWhenTheStreamCannotTakeTheByte) {
    const test_support::TempDir dir;
    const auto path = dir / "read_only";
    // Mode "rb" does not create a file, so an empty one has to exist before the open.
    test_support::write_file(path, {});
    std::FILE* stream = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream_io::put_char('x', stream), -1);
    static_cast<void>(std::fclose(stream));
}

TEST(PutChar, ReturnsMinusOneWhenTheBufferCannotBeWrittenOut) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /dev/full";
#else
    std::FILE* stream = std::fopen("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    // A one-byte buffer is full after one byte: the next one needs it
    // written out first, which /dev/full refuses.
    std::array<char, 1> buffer{};
    // setvbuf has to come before any other operation on the stream. The array must also outlive
    // the stream's use of it, which the fclose at the end sees to.
    ASSERT_EQ(std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size()), 0);
    int result = 0;
    // When a full buffer is written out is up to the C library, so the failure may show a call or
    // more late. The loop allows four tries and stops at the first -1.
    for (int i = 0; i < 4 && result != -1; ++i) {
        result = stream_io::put_char('x', stream);
    }
    EXPECT_EQ(result, -1);
    static_cast<void>(std::fclose(stream));
#endif
}

class RoundTrip : public testing::TestWithParam<std::int32_t> {};

TEST_P(RoundTrip, LongAndWordReadBackUnchanged) {
    const std::int32_t value = GetParam();
    // Keeps the low 16 bits, so each long also supplies a word: 0x00FF00FF gives 0x00FF, and
    // -65536 gives 0.
    const auto word = static_cast<std::uint16_t>(value);
    ByteStream stream({});
    stream_io::put_long(value, stream.get());
    stream_io::put_word(word, stream.get());
    // Takes the stream back to the first byte and makes the change from writing to reading valid.
    std::rewind(stream.get());
    // The complement differs from the value in each bit, so a reader that stores nothing, or only
    // some of the bytes, cannot pass.
    std::int32_t long_back = ~value;
    auto word_back = static_cast<std::uint16_t>(~word);
    stream_io::get_long(long_back, stream.get());
    stream_io::get_word(word_back, stream.get());
    EXPECT_EQ(long_back, value);
    EXPECT_EQ(word_back, word);
    EXPECT_EQ(std::getc(stream.get()), EOF); // six bytes, nothing more
}

// The rows cover the sign bit, both ends of the range and mixed byte lanes: -65536 is 0xFFFF0000,
// with only the upper half set, and 65535 has only the lower half set.
INSTANTIATE_TEST_SUITE_P(EdgeValues, RoundTrip,
                         testing::Values(0, -1, 1, INT32_MIN, INT32_MAX, 65535,
                                         0x00FF00FF, -65536));

// --- null streams ---------------------------------------------------------

struct NullCase {
    const char* name;
    // Takes both the plain functions below, which also check the out-argument, and the lambdas for
    // calls that have none to check.
    std::function<int()> call;
    int expected_result;
    // The whole of standard output for the call, in order, including the lines printed by the byte
    // functions that a wider one goes through.
    std::string expected_output;
};
void PrintTo(const NullCase& row, std::ostream* out) {
    *out << row.name;
}

class NullStream : public testing::TestWithParam<NullCase> {};

TEST_P(NullStream, PrintsItsDiagnosticAndCarriesOn) {
    const NullCase& c = GetParam();
    test_support::CaptureStdout capture;
    const int result = c.call();
    // finish() restores standard output before the comparison is made, so a failure message goes
    // to the real output and not into the capture.
    EXPECT_EQ(capture.finish(), c.expected_output);
    EXPECT_EQ(result, c.expected_result);
}

// Each reader's out-argument must come back untouched, and its result is
// passed on.
int get_char_untouched() {
    // A pattern that is neither 0 nor the 0xFF fill, so storing either of them would be noticed.
    std::uint8_t byte = 0x5A;
    const int result = stream_io::get_char(byte, nullptr);
    // -100 is no row's expected result, so a changed argument fails the same comparison that
    // checks the return value.
    return byte == 0x5A ? result : -100;
}
int get_word_untouched() {
    std::uint16_t word = 0x5A5A;
    const int result = stream_io::get_word(word, nullptr);
    return word == 0x5A5A ? result : -100;
}
int get_long_untouched() {
    std::int32_t value = 0x5A5A5A5A;
    const int result = stream_io::get_long(value, nullptr);
    return value == 0x5A5A5A5A ? result : -100;
}
int get_char_unlocked_untouched() {
    std::uint8_t byte = 0x5A;
    const int result = stream_io::get_char_unlocked(byte, nullptr);
    return byte == 0x5A ? result : -100;
}
int get_word_unlocked_untouched() {
    std::uint16_t word = 0x5A5A;
    const int result = stream_io::get_word_unlocked(word, nullptr);
    return word == 0x5A5A ? result : -100;
}
int get_long_unlocked_untouched() {
    std::int32_t value = 0x5A5A5A5A;
    const int result = stream_io::get_long_unlocked(value, nullptr);
    return value == 0x5A5A5A5A ? result : -100;
}
int get_string_untouched() {
    // The text "abc" would be lost if get_string put its NUL at the front, as it does when a
    // stream has nothing to give.
    std::array<char, 4> buffer{'a', 'b', 'c', 0};
    const int result = stream_io::get_string(buffer, nullptr);
    return std::string(buffer.data()) == "abc" ? result : -100;
}

const std::string kGetChar = "get_char: fp = NULL\n";
const std::string kGetCharUnlocked = "get_char_unlocked: fp = NULL\n";
const std::string kPutChar = "put_char: fp = NULL\n";

// A word goes through the byte function twice and a long four times, each call printing its own
// line before the wider function adds one. get_string prints a single line. With an empty buffer
// as well it still gives 0 and the diagnostic, not STRING_TOO_LONG: the null stream takes
// precedence.
INSTANTIATE_TEST_SUITE_P(
    Diagnostics, NullStream,
    testing::Values(
        NullCase{"GetChar", get_char_untouched, 0, kGetChar},
        NullCase{"GetWord", get_word_untouched, 0,
                 kGetChar + kGetChar + "get_word: fp = NULL\n"},
        NullCase{"GetLong", get_long_untouched, 0,
                 kGetChar + kGetChar + kGetChar + kGetChar +
                     "get_long: fp = NULL\n"},
        NullCase{"GetCharUnlocked", get_char_unlocked_untouched, 0,
                 kGetCharUnlocked},
        NullCase{"GetWordUnlocked", get_word_unlocked_untouched, 0,
                 kGetCharUnlocked + kGetCharUnlocked +
                     "get_word_unlocked: fp = NULL\n"},
        NullCase{"GetLongUnlocked", get_long_unlocked_untouched, 0,
                 kGetCharUnlocked + kGetCharUnlocked + kGetCharUnlocked +
                     kGetCharUnlocked + "get_long_unlocked: fp = NULL\n"},
        NullCase{"GetString", get_string_untouched, 0,
                 "get_string: fp = NULL\n"},
        NullCase{"GetStringEmptyBuffer",
                 [] { return stream_io::get_string({}, nullptr); }, 0,
                 "get_string: fp = NULL\n"},
        NullCase{"PutChar", [] { return stream_io::put_char(0xFF, nullptr); },
                 0, kPutChar},
        NullCase{"PutWord", [] { return stream_io::put_word(258, nullptr); }, 0,
                 kPutChar + kPutChar + "put_word: fp = NULL\n"},
        NullCase{"PutLong", [] { return stream_io::put_long(-2, nullptr); }, 0,
                 kPutChar + kPutChar + kPutChar + kPutChar +
                     "put_long: fp = NULL\n"}),
    test_support::CaseName());

} // namespace
