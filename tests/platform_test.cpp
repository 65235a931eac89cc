// The platform on real files: reading forward inside a stream's buffer,
// reading straight from the file, the streams the record file is opened
// with; and the text helpers: UTF-8 read sequence by sequence, turned into
// UTF-16 for a console, and names quoted for a terminal.
#include "platform/platform.hpp"
#include "platform/utf8_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

using test_support::filler;

constexpr std::int64_t kFileSize = 10000;

// A file of filler bytes, opened in `mode`; closed when the object goes.
class FillerFile {
  public:
    explicit FillerFile(const char* mode) : path_(dir_ / "dir.ref") {
        test_support::write_file(path_,
                                 test_support::record_bytes(kFileSize, {}));
        stream_.reset(std::fopen(path_.string().c_str(), mode));
        if (!stream_) {
            throw std::runtime_error("cannot open " + path_.string());
        }
    }

    [[nodiscard]] std::FILE* get() const { return stream_.get(); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void close() { stream_.reset(); }

  private:
    test_support::TempDir dir_;
    std::filesystem::path path_;
    platform::File stream_;
};

TEST(SkipBuffered, PassesOverBufferedBytesAsGetcWould) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0)); // fills the buffer

    EXPECT_TRUE(platform::skip_buffered(stream, 0));
    EXPECT_EQ(std::getc(stream), filler(1));
    EXPECT_TRUE(platform::skip_buffered(stream, 100));
    EXPECT_EQ(std::getc(stream), filler(102));
    // More than the file holds, or backwards: the stream stays where it is.
    EXPECT_FALSE(platform::skip_buffered(stream, kFileSize));
    EXPECT_FALSE(platform::skip_buffered(stream, -1));
    EXPECT_EQ(std::getc(stream), filler(103));
    EXPECT_EQ(std::feof(stream), 0);
}

TEST(SkipBuffered, TakesAPushedBackByteFirst) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0));
    ASSERT_EQ(std::getc(stream), filler(1));
    const int pushed = filler(1) ^ 0x80; // not the byte that was there
    ASSERT_EQ(std::ungetc(pushed, stream), pushed);

    EXPECT_TRUE(platform::skip_buffered(stream, 1));
    EXPECT_EQ(std::getc(stream), filler(2));
}

TEST(SkipBuffered, RefusesWhileBytesWaitToBeWritten) {
    FillerFile file("r+b");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0));
    ASSERT_EQ(std::fseek(stream, 0, SEEK_CUR), 0); // from reading to writing
    ASSERT_EQ(std::fputc('W', stream), 'W');

    EXPECT_FALSE(platform::skip_buffered(stream, 1));
    file.close();
    const test_support::bytes after = test_support::read_file(file.path());
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kFileSize));
    EXPECT_EQ(after[1], 'W');
    EXPECT_EQ(after[2], filler(2));
}

TEST(SkipBuffered, UnbufferedStreamHasNothingToSkip) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::setvbuf(stream, nullptr, _IONBF, 0), 0);
    ASSERT_EQ(std::getc(stream), filler(0));

    EXPECT_FALSE(platform::skip_buffered(stream, 1));
    EXPECT_EQ(std::getc(stream), filler(1));
}

// --- reading straight from the file ---------------------------------------

// The second look before the cut reads from the file itself, between reads
// through the stream: the stream must go on exactly where it was, through
// every refill of its buffer to the end of the file.
TEST(ReadFromFile, LeavesTheStreamWhereItWas) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0)); // fills the buffer

    std::array<std::uint8_t, 4> far{};
    ASSERT_TRUE(platform::read_from_file(stream, 9000, far));
    EXPECT_EQ(far, (std::array<std::uint8_t, 4>{filler(9000), filler(9001),
                                                filler(9002), filler(9003)}));
    for (std::int64_t offset = 1; offset < kFileSize; ++offset) {
        ASSERT_EQ(std::getc(stream), filler(offset)) << "byte " << offset;
    }
    EXPECT_EQ(std::getc(stream), EOF);

    // Past the end nothing is read, and the stream is still as it was.
    ASSERT_TRUE(platform::seek(stream, 100));
    ASSERT_EQ(std::getc(stream), filler(100));
    EXPECT_FALSE(platform::read_from_file(stream, kFileSize - 2, far));
    EXPECT_EQ(std::getc(stream), filler(101));
}

// --- the streams the record file is opened with ---------------------------

// Both streams keep their descriptor out of any program that the process
// starts, and the repair's stream can be written, as its mode promises.
TEST(OpenRecordFile, StreamsAreClosedOnExecAndTheUpdateStreamWrites) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(200, {}));
    platform::OpenError error;
    const platform::File reading =
        platform::open_for_reading(path.native(), error);
    ASSERT_TRUE(reading);
    EXPECT_EQ(error.failure, platform::OpenFailure::none);
    const platform::File update =
        platform::open_for_update(path.native(), error);
    ASSERT_TRUE(update);
#ifndef _WIN32
    for (std::FILE* stream : {reading.get(), update.get()}) {
        const int flags = fcntl(fileno(stream), F_GETFD);
        ASSERT_GE(flags, 0);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << "open across exec";
    }
#endif
    EXPECT_EQ(std::fputc('W', update.get()), 'W');
    EXPECT_EQ(std::fflush(update.get()), 0);
    EXPECT_EQ(test_support::read_file(path)[0], 'W');
}

// The record file's stream gives what the file holds wherever it is sent:
// runs in file order long enough to be read through a mapped window (where
// the stream maps one) and across the window's 8 MiB edges, jumps back and
// ahead, into the window and out of it, and reads that run into the end; in
// both modes, checked against the filler.
TEST(RecordStream, ReadsTheFileAsItIsWhereverItIsSent) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    constexpr std::int64_t kSize = 20 * kMiB + 1000; // a last window cut short
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(kSize, {}));
    struct Step {
        std::int64_t offset; // -1: on from where the last read ended
        std::int64_t length;
    };
    // The whole file in order first, then jumps among runs, seeded.
    std::vector<Step> steps;
    constexpr std::int64_t kRun = std::int64_t{100} * 1024;
    for (std::int64_t at = 0; at < kSize; at += kRun) {
        steps.push_back({-1, kRun});
    }
    std::mt19937 random(20261224); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const std::array<std::int64_t, 5> lengths{4, 100, 5000, 70000, 300000};
    for (int i = 0; i < 600; ++i) {
        const bool jump = random() % 3 == 0;
        const std::int64_t offset =
            jump ? static_cast<std::int64_t>(random() % (kSize + 100)) : -1;
        steps.push_back({offset, lengths.at(random() % lengths.size())});
    }
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "for update" : "for reading");
        platform::OpenError error;
        const platform::File owner =
            update ? platform::open_for_update(path.native(), error)
                   : platform::open_for_reading(path.native(), error);
        ASSERT_TRUE(owner);
        std::FILE* const stream = owner.get();
        std::vector<std::uint8_t> buffer;
        std::int64_t position = 0;
        bool mapped = false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.offset >= 0) {
                ASSERT_TRUE(platform::seek(stream, step.offset));
                position = step.offset;
            }
            buffer.assign(static_cast<std::size_t>(step.length), 0);
            const std::size_t got =
                std::fread(buffer.data(), 1, buffer.size(), stream);
            const std::int64_t expected =
                std::clamp<std::int64_t>(kSize - position, 0, step.length);
            ASSERT_EQ(static_cast<std::int64_t>(got), expected);
            for (std::size_t b = 0; b < got; ++b) {
                ASSERT_EQ(buffer[b],
                          filler(position + static_cast<std::int64_t>(b)))
                    << "byte " << position + static_cast<std::int64_t>(b);
            }
            if (expected < step.length) {
                ASSERT_NE(std::feof(stream), 0);
                ASSERT_EQ(std::ferror(stream), 0);
                // On from the end: positioned again, as the walk would.
                ASSERT_TRUE(platform::seek(stream, position + expected));
            }
            position += expected;
            mapped = mapped || test_support::mapped_here(path);
        }
        EXPECT_EQ(mapped, test_support::kRunsAreMapped);
    }
}

// --- text: UTF-8, UTF-16 for a console, names for a terminal ----------------

// A backslash alone in a name: a POSIX shell's escape, Windows' separator.
#ifdef _WIN32
const char* const kBackslashAlone = R"(a\b)";
#else
const char* const kBackslashAlone = R"('a\b')";
#endif

// Names come out as ls's shell-escape style writes them: bare when nothing
// in them means anything to a shell, quoted otherwise, in the $'...' form
// where they would forge a line or drive the terminal; two names never
// look alike, and each pastes back into a shell as itself.
TEST(ShownName, QuotedAsAShellReadsThem) {
    struct Row {
        std::string name;
        std::string shown;
    };
    for (const Row& row : std::vector<Row>{
             {"proj1", "proj1"},
             {"/work/proj-1/a_b.c,d=e@f+g%h^i:j",
              "/work/proj-1/a_b.c,d=e@f+g%h^i:j"},
             {"caf\xc3\xa9", "caf\xc3\xa9"},
             // Blanks and the shell's own characters: '...'.
             {"caf\xc3\xa9 and \xe2\x82\xac", "'caf\xc3\xa9 and \xe2\x82\xac'"},
             {"a*b", "'a*b'"},
             {"~x", "'~x'"},
             {"$HOME", "'$HOME'"},
             {R"(a\b)", kBackslashAlone},
             // A quote: "..." where nothing else in it counts there, else
             // each quote as '\''.
             {"it's", R"("it's")"},
             {R"(it's a \ name)", R"('it'\''s a \ name')"},
             {"", "''"},
             // Control characters and bytes that are not UTF-8: $'...'.
             {"x\ny", R"($'x\ny')"},
             {"tab\there", R"($'tab\there')"},
             {"cr\r", R"($'cr\r')"},
             {"bell\a", R"($'bell\a')"},
             {"\x1b]0;title\x07", R"($'\e]0;title\a')"},
             {"\x1b[2J", R"($'\e[2J')"},
             {"\x01\x7f", R"($'\x01\x7f')"},
             // C1 controls: U+009B (CSI) and U+0085 (NEL).
             {"a\xc2\x9b"
              "b\xc2\x85",
              R"($'a\xc2\x9bb\xc2\x85')"},
             // U+00A0 is the first character past C1: printable.
             {"a\xc2\xa0"
              "b",
              "a\xc2\xa0"
              "b"},
             // Not UTF-8: Latin-1, an overlong slash, a lone continuation
             // byte, a surrogate, a sequence cut short.
             {"caf\xe9", R"($'caf\xe9')"},
             {"\xc0\xaf", R"($'\xc0\xaf')"},
             {"\x80", R"($'\x80')"},
             {"\xed\xa0\x80", R"($'\xed\xa0\x80')"},
             {"\xe2\x82", R"($'\xe2\x82')"},
             // Once in $'...', quotes and backslashes are escaped too, and
             // printable UTF-8 stays.
             {"it's\n", R"($'it\'s\n')"},
             {"a\\b\n", R"($'a\\b\n')"},
             {"caf\xc3\xa9\n", "$'caf\xc3\xa9\\n'"},
             // A name that reads like the quoted form of another is quoted
             // itself: the two stay apart.
             {R"($'a\nb')", R"('$'\''a\nb'\''')"},
         }) {
        EXPECT_EQ(platform::shown_name(row.name), row.shown) << row.shown;
    }
    // In a message an option is always quoted.
    EXPECT_EQ(platform::quoted_name("--jsn"), "'--jsn'");
    EXPECT_EQ(platform::quoted_name("-\x1b[2J"), R"($'-\e[2J')");
}

// "x", the bytes, "y" in the shell's $'...' form, each byte of the bytes as
// \xHH.
std::string escaped_between(const std::string& bytes) {
    std::string text = "$'x";
    for (const char c : bytes) {
        constexpr std::string_view digits = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(c);
        text += {'\\', 'x', digits[byte >> 4U], digits[byte & 0xFU]};
    }
    return text + "y'";
}

// Each first and last code point of every sequence length, the C1 controls,
// the surrogates, U+10FFFF and one past, and forms that are not UTF-8, run
// through the decoder and both of its users.
TEST(Utf8Boundaries, DecodedQuotedAndTurnedIntoUtf16) {
    struct Row {
        const char* name;
        std::string bytes;
        std::uint32_t code_point; // kInvalid: not a valid sequence
        bool control;             // shown escaped although valid
        std::u16string utf16;     // of the bytes alone
    };
    constexpr std::uint32_t kInvalid = 0xFFFFFFFF;
    const std::u16string r1 = u"\uFFFD";
    const std::u16string r2 = r1 + r1;
    const std::u16string r3 = r2 + r1;
    const std::u16string r4 = r3 + r1;
    for (const Row& row : std::vector<Row>{
             {"last ASCII, DEL", "\x7f", 0x7F, true, u"\u007f"},
             {"first of two bytes, C1", "\xc2\x80", 0x80, true, u"\u0080"},
             {"last C1", "\xc2\x9f", 0x9F, true, u"\u009f"},
             {"first past C1", "\xc2\xa0", 0xA0, false, u"\u00a0"},
             {"last of two bytes", "\xdf\xbf", 0x7FF, false, u"\u07ff"},
             {"overlong two", "\xc1\xbf", kInvalid, false, r2},
             {"first of three", "\xe0\xa0\x80", 0x800, false, u"\u0800"},
             {"overlong three", "\xe0\x9f\xbf", kInvalid, false, r3},
             {"before the surrogates", "\xed\x9f\xbf", 0xD7FF, false,
              u"\ud7ff"},
             {"first surrogate", "\xed\xa0\x80", kInvalid, false, r3},
             {"last surrogate", "\xed\xbf\xbf", kInvalid, false, r3},
             {"past the surrogates", "\xee\x80\x80", 0xE000, false, u"\ue000"},
             {"last of three", "\xef\xbf\xbf", 0xFFFF, false,
              std::u16string(1, char16_t{0xFFFF})},
             {"first of four", "\xf0\x90\x80\x80", 0x10000, false,
              u"\U00010000"},
             {"overlong four", "\xf0\x8f\xbf\xbf", kInvalid, false, r4},
             {"a face", "\xf0\x9f\x98\x80", 0x1F600, false, u"\U0001F600"},
             {"last code point", "\xf4\x8f\xbf\xbf", 0x10FFFF, false,
              u"\U0010FFFF"},
             {"one past the last", "\xf4\x90\x80\x80", kInvalid, false, r4},
             {"lead of five", "\xf8\x90\x80\x80", kInvalid, false, r4},
             {"lead without continuation", "\xc3\xc3", kInvalid, false, r2},
             {"lone continuation", "\x80", kInvalid, false, r1},
         }) {
        SCOPED_TRACE(row.name);
        std::uint32_t code_point = 0;
        const std::size_t length =
            platform::utf8_sequence(row.bytes, code_point);
        if (row.code_point == kInvalid) {
            EXPECT_EQ(length, 0U);
        } else {
            EXPECT_EQ(length, row.bytes.size());
            EXPECT_EQ(code_point, row.code_point);
        }
        const std::string name = "x" + row.bytes + "y";
        EXPECT_EQ(platform::shown_name(name),
                  row.code_point == kInvalid || row.control
                      ? escaped_between(row.bytes)
                      : name);
        EXPECT_TRUE(platform::utf16_text(name) == u"x" + row.utf16 + u"y");
    }
}

// --- text for a Windows console -------------------------------------------

TEST(ConsoleText, Utf8BecomesUtf16) {
    struct Row {
        std::string text;
        std::u16string wide;
    };
    for (const Row& row : std::vector<Row>{
             {"proj1: sound\n", u"proj1: sound\n"},
             {"caf\xc3\xa9", u"caf\u00e9"},
             {"\xcf\x80\xcf\x81\xce\xbf", u"\u03c0\u03c1\u03bf"},
             {"\xe2\x82\xac", u"\u20ac"},
             // Past U+FFFF: a surrogate pair.
             {"\xf0\x9f\x93\x81", u"\U0001F4C1"},
             // Bytes that are not UTF-8 show as U+FFFD, one each.
             {"a\xffz", u"a\uFFFDz"},
             {"\xc0\xaf", u"\uFFFD\uFFFD"},
             {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
             {"\xe2\x82", u"\uFFFD\uFFFD"},
         }) {
        EXPECT_TRUE(platform::utf16_text(row.text) == row.wide) << row.text;
    }
}

// Only a console takes UTF-16: a file, and the pipe or file that the test
// runner gives standard output, take the bytes as they are.
TEST(ConsoleText, RedirectedStreamsTakeBytes) {
    const test_support::TempDir dir;
    std::FILE* file = std::fopen((dir / "out.txt").string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(platform::writes_utf16(file));
    EXPECT_TRUE(platform::write_text(file, "caf\xc3\xa9\n"));
    static_cast<void>(std::fclose(file));
    EXPECT_EQ(test_support::read_file(dir / "out.txt"),
              (test_support::bytes{'c', 'a', 'f', 0xC3, 0xA9, '\n'}));
    EXPECT_FALSE(platform::writes_utf16(stdout));
}

} // namespace
