// A folder nested so deep below `base` that its path is longer than the
// system takes in one call (POSIX's PATH_MAX), built, filled and removed one
// level at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace test_support {

class DeepFolder {
  public:
    DeepFolder(const std::filesystem::path& base, std::size_t min_length);
    ~DeepFolder();
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    DeepFolder(DeepFolder&&) = delete;
    DeepFolder& operator=(DeepFolder&&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // A file in the deepest folder.
    void write(const std::string& name, const bytes& content);
    [[nodiscard]] bytes read(const std::string& name) const;
    // A symbolic link `name` to `target` in the deepest folder, belonging to
    // the user `owner` (which takes root for anyone but the runner).
    void link(const std::string& name, const std::string& target,
              unsigned owner);

    // Makes every folder below the base searchable only (0111): a path
    // through them can be followed, but no folder on the way can be read
    // or listed. Its files become writable by anyone. Undone on removal.
    void make_search_only();

  private:
    // A descriptor on the folder `depth` levels below the base.
    [[nodiscard]] int open_level(std::size_t depth) const;

    std::filesystem::path base_;
    std::filesystem::path path_;
    std::vector<std::string> levels_;
    std::vector<std::string> files_;
    bool search_only_ = false;
};

} // namespace test_support
