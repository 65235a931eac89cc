// The floor of a walk: the record file of the project folder given mapped
// whole, and its chain followed straight out of the mapping from record 0,
// with nothing checked and nothing else done; prints how many links it
// followed. What the programs' walks are measured against, whole process.
//
// POSIX only. Usage: walk_floor PROJECT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fprintf(stderr, "usage: walk_floor PROJECT\n"));
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/dir.ref";
    const int descriptor = open(path.c_str(), O_RDONLY);
    struct stat status {};
    if (descriptor < 0) {
        std::perror(path.c_str());
        return 1;
    }
    const bool known = fstat(descriptor, &status) == 0 && status.st_size >= 8;
    const auto size = static_cast<std::size_t>(status.st_size);
    void* const mapped =
        known ? mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0)
              : MAP_FAILED;
    // Closed once: cppcheck takes the mapping for a second close.
    // cppcheck-suppress doubleFree
    static_cast<void>(close(descriptor)); // the mapping stays
    if (!known) {
        static_cast<void>(
            std::fprintf(stderr, "%s: not a record file\n", path.c_str()));
        return 1;
    }
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    const auto* const bytes = static_cast<const unsigned char*>(mapped);
    const std::uint64_t records = size / 64;
    std::uint64_t links = 0;
    std::uint32_t link = 0;
    std::memcpy(&link, bytes + 4, sizeof link);
    // Little-endian hosts: the link as it lies. At most as many links as
    // records, so that a loop ends too.
    while (link != 0 && link < records && links < records) {
        ++links;
        std::memcpy(&link, bytes + std::uint64_t{link} * 64 + 4, sizeof link);
    }
    static_cast<void>(
        std::printf("%llu\n", static_cast<unsigned long long>(links)));
    return 0;
}
