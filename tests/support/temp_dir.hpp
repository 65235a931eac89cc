// Files on disk for tests: a fresh folder per test, removed afterwards, and
// whole-file reads and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

using bytes = std::vector<std::uint8_t>;

// A new, empty folder under the system's temporary folder; removed with all
// it holds when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

// A new folder with a one-letter name at the root of the drive (or file
// system) that holds `beside`: the first letter from Q on that no folder
// there has, made by this object alone, so that tests beside it each have
// one of their own. Removed with all it holds when the object goes; an
// empty path() where none could be made.
class RootLetterFolder {
  public:
    explicit RootLetterFolder(const std::filesystem::path& beside);
    ~RootLetterFolder();
    RootLetterFolder(const RootLetterFolder&) = delete;
    RootLetterFolder& operator=(const RootLetterFolder&) = delete;
    RootLetterFolder(RootLetterFolder&&) = delete;
    RootLetterFolder& operator=(RootLetterFolder&&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A new, empty file for reading and writing, of this process's own and
// gone once closed, as tmpfile makes one; null where none can be made. On
// Windows not tmpfile's own: msvcrt makes its files at the root of the
// current drive, under names that test programs run side by side under
// Wine were seen to be refused.
std::FILE* temporary_stream();

void write_file(const std::filesystem::path& path, const bytes& content);
bytes read_file(const std::filesystem::path& path);

// Everything below a folder that a program could change: each entry's type,
// a regular file's bytes and modification time, a symbolic link's target.
// Links are not followed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& path);

} // namespace test_support
