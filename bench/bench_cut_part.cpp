// Times chain_check over files that the repair would cut almost whole, in
// one run, side by side with cat over the same file (a read of every byte
// into a pipe that throws them away): what reading the part a cut would
// take costs on top of reading the file at all.
//
//   linked   record 0 ends the chain, and records 1 to the last link on in
//            file order: the stray chain is followed in the counting pass;
//   litter   record 0 ends the chain, and the rest is zeros, written out;
//   sparse   a 128 GiB sparse file whose first record is its only data: the
//            holes are passed over (timed alone, no cat could read it).
//
// The files are hot (in the page cache, as just written). The runs take
// turns within every repetition, in an order that rotates, and the medians
// are compared; the most memory chain_check held (ru_maxrss) is shown for
// each file, and for a file a tenth the size, so that a growth with the
// file shows.
//
// POSIX only. Usage: bench_cut_part [--repetitions N] [--mib N] [--folder DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/options.hpp"
#include "bench/spawn.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: bench_cut_part [--repetitions N] [--mib N] [--folder DIR]\n"
    "Times chain_check over files it would cut almost whole, beside cat.\n"
    "\n"
    "  --repetitions N  runs of each (11)\n"
    "  --mib N          the files' size in MiB (60)\n"
    "  --folder DIR     where the files are made (the temporary folder)\n";

constexpr std::int64_t kRecord = 64;

// A record file of `records` records whose chain is record 0 alone; behind
// it, records that link on in file order, or zeros.
void write_cut_file(const fs::path& path, std::int64_t records, bool linked) {
    std::vector<char> bytes(static_cast<std::size_t>(records * kRecord), 0);
    for (std::int64_t record = 1; linked && record < records; ++record) {
        const auto next =
            static_cast<std::uint32_t>(record + 1 < records ? record + 1 : 0);
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(record * kRecord + 4 + i)] =
                static_cast<char>(next >> (8 * i) & 0xFFU);
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_sparse_file(const fs::path& path, std::int64_t size) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(std::string(kRecord, '\0').data(), kRecord);
    }
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

// Runs `work` in a child process of its own, so that the memory it takes
// never counts in this process's peak, which a program started with
// posix_spawn inherits in its ru_maxrss.
template <class Work> void in_child(Work work) {
    const pid_t child = fork();
    if (child == 0) {
        try {
            work();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("cannot make a file");
    }
}

// chain_check against cat, over the project `project` with its file.
void compare(const fs::path& check, const fs::path& project, const char* name,
             int repetitions) {
    const fs::path cat = "/bin/cat";
    const std::string file = (project / "dir.ref").string();
    std::vector<double> checked;
    std::vector<double> read;
    long memory = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + repetition) % 2 == 0) {
                checked.push_back(bench::timed(
                    [&] { memory = bench::run(check, {project.string()}); }));
            } else {
                read.push_back(
                    bench::timed([&] { bench::run(cat, {file}); }));
            }
        }
    }
    const double check_time = bench::median(checked);
    const double cat_time = bench::median(read);
    std::printf("%-8s %12.2f ms %12.2f ms %8.2f %10ld KiB\n", name,
                check_time * 1000, cat_time * 1000, check_time / cat_time,
                memory);
    static_cast<void>(std::fflush(stdout));
}

} // namespace

int main(int argc, char** argv) try {
    std::int64_t mib = 60;
    bench::CommonOptions common{11};
    const bool go = bench::read_options(
        argc, argv, kUsage, [&](const std::string& option, const char* value) {
            if (common.take(option, value)) {
                return true;
            }
            if (option == "--mib") {
                mib = std::max<std::int64_t>(1, std::stoll(value));
            } else {
                return false;
            }
            return true;
        });
    if (!go) {
        return 0;
    }
    const int repetitions = common.repetitions;
    const fs::path& folder = common.folder;
    const fs::path check =
        fs::canonical("/proc/self/exe").parent_path() / "chain_check";
    const fs::path root = folder / "bench_cut_part";
    fs::create_directories(root);
    std::printf("%-8s %15s %15s %8s %14s\n", "file", "chain_check", "cat",
                "ratio", "its memory");
    const std::int64_t records = mib * 1024 * 1024 / kRecord;
    for (const bool linked : {true, false}) {
        for (const std::int64_t size : {records, records / 10}) {
            const fs::path project =
                root / (std::string(linked ? "linked" : "litter") +
                        std::to_string(size));
            fs::create_directories(project);
            in_child([&] { write_cut_file(project / "dir.ref", size, linked); });
            const std::string name = std::string(linked ? "linked" : "litter") +
                                     (size == records ? "" : "/10");
            compare(check, project, name.c_str(), repetitions);
        }
    }
    const fs::path sparse = root / "sparse";
    fs::create_directories(sparse);
    write_sparse_file(sparse / "dir.ref", std::int64_t{128} << 30);
    std::vector<double> seconds;
    seconds.reserve(static_cast<std::size_t>(repetitions));
    long memory = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        seconds.push_back(bench::timed(
            [&] { memory = bench::run(check, {sparse.string()}); }));
    }
    std::printf("%-8s %12.2f ms %15s %8s %10ld KiB\n", "sparse",
                bench::median(seconds) * 1000, "-", "-", memory);
    fs::remove_all(root);
    return 0;
} catch (const std::exception& error) {
    static_cast<void>(
        std::fprintf(stderr, "bench_cut_part: %s\n", error.what()));
    return 1;
}
