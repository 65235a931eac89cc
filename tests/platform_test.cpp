// Reading forward inside a stream's buffer, on real files.
#include "platform/utf8_text.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::filler;

constexpr std::int64_t kFileSize = 10000;

// A file of filler bytes, opened in `mode`; closed when the object goes.
class FillerFile {
  public:
    explicit FillerFile(const char* mode) : path_(dir_ / "dir.ref") {
        test_support::write_file(path_,
                                 test_support::record_bytes(kFileSize, {}));
        stream_ = std::fopen(path_.string().c_str(), mode);
        if (stream_ == nullptr) {
            throw std::runtime_error("cannot open " + path_.string());
        }
    }
    ~FillerFile() { close(); }
    FillerFile(const FillerFile&) = delete;
    FillerFile& operator=(const FillerFile&) = delete;
    FillerFile(FillerFile&&) = delete;
    FillerFile& operator=(FillerFile&&) = delete;

    [[nodiscard]] std::FILE* get() const { return stream_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void close() {
        if (stream_ != nullptr) {
            static_cast<void>(std::fclose(stream_));
            stream_ = nullptr;
        }
    }

  private:
    test_support::TempDir dir_;
    std::filesystem::path path_;
    std::FILE* stream_ = nullptr;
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
