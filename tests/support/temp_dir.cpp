/*
 * Makes scratch folders that remove themselves, and reads, writes and describes files for tests.
 * Both folder classes keep a path only when their own create_directory call made the folder, and
 * their destructors remove what that path names. The constructor of TempDir and the whole-file
 * functions report failure by throwing, the other folder class by an empty path. The snapshot
 * builds on the whole-file read and turns its failure into a description.
 */
#include "tests/support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    // Taken once, so the attempts differ by the counter alone: if the name ending in _0 exists
    // already, the next try ends in _1.
    const auto stamp =
        std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() /
                               ("chain_truncate_test_" + std::to_string(stamp) +
                                "_" + std::to_string(counter++));
        // An existing folder gives false and leads to the next name; other errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // With an error_code remove_all reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

RootLetterFolder::RootLetterFolder(const std::filesystem::path& beside) {
    const std::filesystem::path root = beside.root_path();
    for (char letter = 'Q'; letter <= 'Z'; ++letter) {
        const std::filesystem::path folder = root / std::string(1, letter);
        // A letter already taken and a root that may not be written both give false here, so the
        // loop tries on to Z and then leaves path_ empty.
        std::error_code error;
        // True only where this call made it.
        if (std::filesystem::create_directory(folder, error)) {
            path_ = folder;
            return;
        }
    }
}

RootLetterFolder::~RootLetterFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::FILE* temporary_stream() {
#ifdef _WIN32
    std::array<wchar_t, MAX_PATH + 1> folder{};
    std::array<wchar_t, MAX_PATH + 1> name{};
    // Given 0 as its number, GetTempFileNameW picks an unused name and creates the file itself.
    if (GetTempPathW(MAX_PATH + 1, folder.data()) == 0 ||
        GetTempFileNameW(folder.data(), L"tst", 0, name.data()) == 0) {
        return nullptr;
    }
    // "D": deleted once closed.
    return _wfopen(name.data(), L"w+bD");
#else
    return std::tmpfile();
#endif
}

void write_file(const std::filesystem::path& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    // Writing to a stream that failed to open fails too, so this one check covers both.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in),
            std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(path)) {
        // The status of the entry itself: a link to a file must not be described as that file.
        const fs::file_status status = entry.symlink_status();
        std::string description;
        if (fs::is_symlink(status)) {
            description = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            // Kept where the file cannot be read: the entry then says 10 bytes, with the hash of
            // this word.
            std::string content = "unreadable";
            try {
                const bytes read = read_file(entry.path());
                content.assign(read.begin(), read.end());
            } catch (const std::runtime_error&) {
                // described as unreadable
            }
            // std::hash promises equal results only within one run, so compare snapshots inside
            // one process and do not store them.
            description = "file of " + std::to_string(content.size()) +
                          " bytes, " +
                          std::to_string(std::hash<std::string>{}(content)) +
                          ", modified " +
                          std::to_string(fs::last_write_time(entry.path())
                                             .time_since_epoch()
                                             .count());
        } else {
            description =
                "type " + std::to_string(static_cast<int>(status.type()));
        }
        // Relative, with forward slashes: below /t/a, the file /t/a/b/c has the key b/c.
        entries[entry.path().lexically_relative(path).generic_string()] =
            description;
    }
    return entries;
}

} // namespace test_support
