/*
 * Builds, fills and removes a chain of nested folders whose whole path may be too long for a
 * system call. Below the base, work starts from open_level, which walks down one name at a time
 * and returns a descriptor for the *at calls; its caller closes it. The names of the folders and
 * files made are recorded, and the destructor follows these records to remove the files first and
 * then the folders from the deepest up. New files have to be made before make_search_only, which
 * takes away the write permission an ordinary user needs for them.
 */
#include "tests/support/deep_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace test_support {

DeepFolder::DeepFolder(const std::filesystem::path& base,
                       std::size_t min_length)
    : base_(base), path_(base) {
    // Each level adds 201 characters, a separator and a name of 200. A base of 10 with a
    // min_length of 400 grows to 211 and then 412, so two levels are made and the path ends
    // strictly longer than asked.
    while (path_.string().size() <= min_length) {
        // 200 stays below the usual limit of 255 for one name. The letter shows the depth: a, b
        // and so on to z, then a again.
        const std::string name(200,
                               static_cast<char>('a' + levels_.size() % 26));
        // The deepest folder so far is the parent of the new one, whose name joins levels_ only
        // once it exists.
        const int parent = open_level(levels_.size());
        const int made = mkdirat(parent, name.c_str(), 0700);
        close(parent);
        if (made != 0) {
            throw std::runtime_error("cannot make a deep folder");
        }
        levels_.push_back(name);
        path_ /= name;
    }
}

DeepFolder::~DeepFolder() {
    try {
        // Removing an entry takes write permission on its folder, which mode 0111 lacks, so 0700
        // has to be back before the first unlinkat.
        if (search_only_) {
            for (std::size_t depth = levels_.size(); depth > 0; --depth) {
                const int parent = open_level(depth - 1);
                const int restored =
                    fchmodat(parent, levels_[depth - 1].c_str(), 0700, 0);
                static_cast<void>(restored); // removal then says what failed
                close(parent);
            }
        }
        const int deepest = open_level(levels_.size());
        for (const std::string& file : files_) {
            unlinkat(deepest, file.c_str(), 0);
        }
        close(deepest);
        // Deepest first, because AT_REMOVEDIR takes only an empty folder.
        for (std::size_t depth = levels_.size(); depth > 0; --depth) {
            const int parent = open_level(depth - 1);
            unlinkat(parent, levels_[depth - 1].c_str(), AT_REMOVEDIR);
            close(parent);
        }
    } catch (const std::runtime_error&) {
        // What is left goes with the temporary folder around it.
    }
}

// O_PATH: a folder that may only be searched is opened all the same.
int DeepFolder::open_level(std::size_t depth) const {
    int folder = open(base_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < depth && folder >= 0; ++i) {
        // Relative to the folder before it, so the kernel gets one name per call and never the
        // long path.
        const int next = openat(folder, levels_[i].c_str(),
                                O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Closed whether or not the next level opened, so the walk holds no spare descriptors; a
        // failed -1 ends the loop and is reported below.
        close(folder);
        folder = next;
    }
    if (folder < 0) {
        throw std::runtime_error("cannot open a deep folder");
    }
    return folder;
}

void DeepFolder::write(const std::string& name, const bytes& content) {
    const int folder = open_level(levels_.size());
    const int file = openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    close(folder);
    if (file < 0) {
        throw std::runtime_error("cannot write in a deep folder");
    }
    // Recorded before the content is written, so that the destructor removes the file even after a
    // short write.
    files_.push_back(name);
    const ssize_t written = ::write(file, content.data(), content.size());
    close(file);
    if (written != static_cast<ssize_t>(content.size())) {
        throw std::runtime_error("cannot write in a deep folder");
    }
}

void DeepFolder::link(const std::string& name, const std::string& target,
                      unsigned owner) {
    const int folder = open_level(levels_.size());
    // The owner is set only if the link was made, and AT_SYMLINK_NOFOLLOW applies it to the link
    // itself, not to its target.
    const bool made =
        symlinkat(target.c_str(), folder, name.c_str()) == 0 &&
        fchownat(folder, name.c_str(), owner, owner, AT_SYMLINK_NOFOLLOW) == 0;
    close(folder);
    if (!made) {
        throw std::runtime_error("cannot make a link in a deep folder");
    }
    files_.push_back(name);
}

void DeepFolder::make_search_only() {
    const int deepest = open_level(levels_.size());
    bool opened_up = true;
    for (const std::string& file : files_) {
        // The call stands before `opened_up`, so the remaining files are still changed after one
        // has failed.
        opened_up = fchmodat(deepest, file.c_str(), 0666, 0) == 0 && opened_up;
    }
    close(deepest);
    if (!opened_up) {
        throw std::runtime_error("cannot open up a file in a deep folder");
    }
    for (std::size_t depth = levels_.size(); depth > 0; --depth) {
        // Works on folders already changed too: O_PATH and the search bit are enough to walk
        // through them.
        const int parent = open_level(depth - 1);
        const int changed =
            fchmodat(parent, levels_[depth - 1].c_str(), 0111, 0);
        close(parent);
        if (changed != 0) {
            throw std::runtime_error("cannot make a deep folder search-only");
        }
    }
    search_only_ = true;
}

bytes DeepFolder::read(const std::string& name) const {
    const int folder = open_level(levels_.size());
    const int file = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    close(folder);
    if (file < 0) {
        throw std::runtime_error("cannot read in a deep folder");
    }
    bytes content;
    std::array<unsigned char, 4096> chunk{};
    for (ssize_t count = 0;
         (count = ::read(file, chunk.data(), chunk.size())) > 0;) {
        // Only the `count` bytes just read are added: 5000 bytes arrive, for example, as 4096 and
        // 904, and the next read returns 0.
        content.insert(content.end(), chunk.begin(), chunk.begin() + count);
    }
    close(file);
    return content;
}

} // namespace test_support
