// Another program that cuts a record file short while a program walks it,
// at a moment shown from outside to lie inside the walk. The walker,
// started held_at_start, is traced from one system call to the next; after
// each call that maps the file (or, where nothing is mapped, reads it) it
// stands while /proc is asked whether its walk is under way, and at the
// first such stop the file is cut, from this process, and the walker let
// go on. A cut that came before the walk or after it cannot pass for one
// under it, and a busy machine only makes the stops longer. Where the
// walker cannot be traced (under an emulator), it is watched running and
// stopped with SIGSTOP once its walk shows, and looked at again while it
// stands. Linux only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "tests/support/syscall_stop.hpp"

namespace test_support {

// What shows, from outside, that a walk is under way and has more of the
// file ahead of it.
enum class WalkSign {
    // A window of the file is mapped, neither its first nor its last: the
    // walk runs in file order, past the file's start, with a window to go.
    window,
    // The whole file is mapped, with fewer than half of its pages in the
    // walker's memory: the walk jumps about and has more than half to go.
    whole_map,
    // The file's second piece of 1 GiB is mapped, and none after it: the
    // walk jumps about a file of more than 2 GiB, in its second piece.
    second_piece,
    // Nothing is mapped (where the stream maps nothing) and the walker has
    // the file open and has read between 4 MiB and half the file: the walk
    // has read what only a walk reads, and has at least half of a larger
    // file ahead. (A walk under an emulator reads 12 MiB faster than a
    // watcher can stop it.)
    reads,
};

// The record files that the programs are walking when the file is cut
// under them: 1,048,576 records (64 MiB), large enough for every way the
// stream reads, and one of 2.5 GiB, each cut to a length that the walk has
// still to read.
struct MidWalkCase {
    const char* name = nullptr;
    // In file order, read through the mapped window; otherwise every link
    // is far (test_support::chain_far_apart), read out of the mapping of
    // the whole file.
    bool in_order = false;
    // The chain's last link leads from the middle to one record more at the
    // end, and the file is cut inside that record's page, before its link:
    // the page reads on, as zeros where the file now ends, and only the
    // file's length shows the walk what happened.
    bool cut_in_page_ahead = false;
    // In file order, but record 0 links to 0: the walk is over at once, and
    // the file is cut while chain_check reads the part a cut would take,
    // the rest of the chain, which the repair does not read.
    bool in_cut_part = false;
    // A sparse file of 2.5 GiB, too large to map whole, whose chain jumps
    // about each GiB in turn, read out of pieces of 1 GiB; cut inside the
    // second piece while the walk is there.
    bool large = false;
};
inline void PrintTo(const MidWalkCase& c, std::ostream* out) {
    *out << c.name;
}
const MidWalkCase kMidWalkCases[] = {
    {"InFileOrderBehindTheWindow", true, false},
    {"FarLinksOutOfTheWholeFileMap", false, false},
    {"FarLinksCutInsideThePageAhead", false, true},
    {"FarLinksInThePiecesOfALargeFile", false, false, false, true},
};
inline constexpr MidWalkCase kCutPartCase{"WhileTheCutPartIsRead", true,
                                          false, true};

// Writes the case's record file at `path` and returns its length.
std::int64_t write_mid_walk_file(const MidWalkCase& c,
                                 const std::filesystem::path& path);
// The length the case cuts its file to.
std::int64_t mid_walk_cut_length(const MidWalkCase& c);
// What shows the case's walk under way on this host.
WalkSign mid_walk_sign(const MidWalkCase& c);

// Waits up to `limit` for process `pid`, started held_at_start, to stand
// inside its walk of `file` as `sign` shows, then runs `act` and lets the
// process go on.
// Empty once `act` has run; otherwise why the walk was never caught.
std::string while_stopped_mid_walk(int pid, const std::filesystem::path& file,
                                   WalkSign sign,
                                   const std::function<void()>& act,
                                   std::chrono::milliseconds limit);

// Waits up to `limit` for process `pid`, started held_at_start, to stand
// inside its walk of `file` as `sign` shows, then cuts the file to `length` and lets the process go
// on. Empty once the cut is made; otherwise what kept it from being made,
// with the process let go on and the file as it was.
std::string cut_mid_walk(int pid, const std::filesystem::path& file,
                         WalkSign sign, std::int64_t length,
                         std::chrono::milliseconds limit);

} // namespace test_support
