// A walk that reads its far links the way the stream did before it mapped
// anything: the record file of the project folder given, its chain
// followed from record 0 with a read of 512 bytes at each link that does
// not lie in the bytes read last, and of 64 KiB while the links follow
// each other in file order; nothing checked and nothing else done. Prints
// how many links it followed. What the programs' walks are measured
// against beside the floor, whole process.
//
// POSIX only. Usage: walk_preads PROJECT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fprintf(stderr, "usage: walk_preads PROJECT\n"));
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/dir.ref";
    const int descriptor = open(path.c_str(), O_RDONLY);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    const auto records = static_cast<std::uint64_t>(status.st_size) / 64;
    static std::array<unsigned char, 65536> buffer;
    std::uint64_t start = 0; // the file offset of buffer[0]
    std::uint64_t held = 0;  // bytes held from there
    std::uint64_t links = 0;
    std::uint64_t record = 0;
    for (;;) {
        const std::uint64_t at = record * 64 + 4;
        if (at < start || at + 4 > start + held) {
            // On in file order when the link lies just past what is held.
            const bool on = held != 0 && at >= start + held &&
                            at < start + held + 512;
            const std::size_t size = on ? buffer.size() : 512;
            const ssize_t got =
                pread(descriptor, buffer.data(), size, static_cast<off_t>(at));
            if (got < 4) {
                break;
            }
            start = at;
            held = static_cast<std::uint64_t>(got);
        }
        std::uint32_t link = 0;
        std::memcpy(&link, buffer.data() + (at - start), sizeof link);
        if (link == 0 || link >= records || links >= records) {
            break;
        }
        ++links;
        record = link;
    }
    static_cast<void>(close(descriptor));
    static_cast<void>(
        std::printf("%llu\n", static_cast<unsigned long long>(links)));
    return 0;
}
