// Times both programs over many small projects, side by side, in one run:
// one call given every project against one call per project, so that the
// cost of a project within one call shows beside the cost of starting the
// program. Each project's dir.ref is the 1,000-byte file that the repair
// cuts to 512 bytes; it is written anew before every repair. The two ways
// take turns within every repetition, and the medians are compared.
//
// The programs are the ones built beside this one. POSIX only: it starts
// them with posix_spawn.
//
// Usage: bench_many_projects [--projects N] [--repetitions N] [--folder DIR]
#include <algorithm>
#include <array>
#include <chrono>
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
    "usage: bench_many_projects [--projects N] [--repetitions N] "
    "[--folder DIR]\n"
    "Times chain_truncate and chain_check over N small projects: one call\n"
    "given all of them against one call per project.\n"
    "\n"
    "  --projects N     how many projects (2,000)\n"
    "  --repetitions N  runs of each way (5)\n"
    "  --folder DIR     where the projects are made (the temporary folder)\n";

// The 1,000-byte record file of 0 -> 3 -> 7, as the tests make it.
std::vector<char> repairable_file() {
    std::vector<char> bytes(1000, 'U');
    const auto link = [&bytes](std::size_t record, char next) {
        const std::size_t at = record * 64 + 4;
        bytes[at] = next;
        bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
    };
    link(0, 3);
    link(3, 7);
    link(7, 0);
    return bytes;
}

void write_projects(const std::vector<std::string>& projects) {
    static const std::vector<char> content = repairable_file();
    for (const std::string& project : projects) {
        std::ofstream out(project + "/dir.ref",
                          std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) {
            throw std::runtime_error("cannot write in " + project);
        }
    }
}

using bench::run;
using bench::timed;
using bench::median;

void compare(const fs::path& program, const std::vector<std::string>& projects,
             int repetitions) {
    std::array<std::vector<double>, 2> seconds;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool one_call = (turn + repetition) % 2 == 0;
            write_projects(projects);
            seconds[one_call ? 0 : 1].push_back(timed([&] {
                if (one_call) {
                    run(program, projects);
                    return;
                }
                for (const std::string& project : projects) {
                    run(program, {project});
                }
            }));
        }
    }
    const auto count = static_cast<double>(projects.size());
    const double one = median(seconds[0]);
    const double each = median(seconds[1]);
    std::printf("%-15s %8zu  %10.1f ms  %8.1f us  %10.1f ms  %8.1f us  %6.1f\n",
                program.filename().c_str(), projects.size(), one * 1000,
                one / count * 1e6, each * 1000, each / count * 1e6, each / one);
    static_cast<void>(std::fflush(stdout));
}

} // namespace

int main(int argc, char** argv) try {
    int project_count = 2000;
    bench::CommonOptions common{5};
    const bool go = bench::read_options(
        argc, argv, kUsage, [&](const std::string& option, const char* value) {
            if (common.take(option, value)) {
                return true;
            }
            if (option == "--projects") {
                project_count = std::max(1, std::stoi(value));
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
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path root = folder / "bench_many_projects";
    fs::create_directories(root);
    std::vector<std::string> projects;
    for (int i = 0; i < project_count; ++i) {
        const fs::path project = root / fs::path("p").concat(std::to_string(i));
        fs::create_directory(project);
        projects.push_back(project.string());
    }
    std::printf("%-15s %8s  %13s  %11s  %13s  %11s  %6s\n", "program",
                "projects", "one call", "a project", "a call each", "a project",
                "ratio");
    for (const char* name : {"chain_truncate", "chain_check"}) {
        compare(here / name, projects, repetitions);
    }
    fs::remove_all(root);
    return 0;
} catch (const std::exception& error) {
    static_cast<void>(
        std::fprintf(stderr, "bench_many_projects: %s\n", error.what()));
    return 1;
}
