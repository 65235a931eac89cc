// Files on disk for tests: a fresh folder per test, removed afterwards, and
// whole-file reads and writes.
#pragma once

#include <cstdint>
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
// system) that holds `near`: the first letter from Q on that no folder
// there has, made by this object alone, so that tests beside it each have
// one of their own. Removed with all it holds when the object goes; an
// empty path() where none could be made.
class RootLetterFolder {
  public:
    explicit RootLetterFolder(const std::filesystem::path& near);
    ~RootLetterFolder();
    RootLetterFolder(const RootLetterFolder&) = delete;
    RootLetterFolder& operator=(const RootLetterFolder&) = delete;
    RootLetterFolder(RootLetterFolder&&) = delete;
    RootLetterFolder& operator=(RootLetterFolder&&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const bytes& content);
bytes read_file(const std::filesystem::path& path);

// Everything below a folder that a program could change: each entry's type,
// a regular file's bytes and modification time, a symbolic link's target.
// Links are not followed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& path);

} // namespace test_support
