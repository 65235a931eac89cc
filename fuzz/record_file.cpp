/*
 * Checks the chain walk and the repair against slow models that work on the input's bytes in
 * memory. check_walk_and_repair writes the bytes to the scratch file, derives the expected report
 * with reference_walk, then runs the walk, the look at the part to be cut, and the repair on that
 * file, reading it back after the reading steps and again after the repair. described_file expands
 * a few bytes into a large file's contents. The scratch path is shared by the whole process, so
 * two ScratchRecordFile objects alive at once would overwrite each other.
 */
#include "fuzz/record_file.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "fuzz/fuzz_check.hpp"
#include "platform/record_open.hpp"

namespace fuzz {
namespace {

// One file for the process, written over for each input and removed at its
// end: a process reads the kernel's table of locks once, and a file made
// anew for each input could take the inode number of another program's
// file that was leased when the table was read, and be taken for in use.
const std::filesystem::path& scratch_path() {
    // The random name is drawn once, on the first call; later calls get the same path.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("fuzz_record_file_" + std::to_string(std::random_device{}()) + ".ref");
    return path;
}

// Runs as an exit handler, where an exception would end the process, so the overload that reports
// through an error code is used.
void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove(scratch_path(), ignored);
}

} // namespace

ScratchRecordFile::ScratchRecordFile(const std::uint8_t* data, std::size_t size)
    : path_(scratch_path()) {
    // Made after the path, so run before the path goes.
    static const bool removed_at_exit = std::atexit(remove_scratch) == 0;
    // The static is initialised once, so the handler is registered once however many inputs are
    // run.
    FUZZ_CHECK(removed_at_exit);
    // Exit handlers do not run on an abort, so a failing check needs the removal handed to it
    // separately.
    on_failure = remove_scratch;
    // "wb" empties the file first, so a shorter input keeps no tail of the one before.
    std::FILE* file = std::fopen(path_.string().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    // An empty input may come with a null pointer, which fwrite must not be given.
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    // Buffered bytes may reach the disk only here, so a full disk can show first as a failed
    // close.
    FUZZ_CHECK(std::fclose(file) == 0);
}

// Leaves the file on disk for the next input to write over.
ScratchRecordFile::~ScratchRecordFile() = default;

const std::filesystem::path& ScratchRecordFile::path() const {
    return path_;
}

std::vector<std::uint8_t> ScratchRecordFile::content() const {
    std::vector<std::uint8_t> content;
    std::FILE* file = std::fopen(path_.string().c_str(), "rb");
    FUZZ_CHECK(file != nullptr);
    std::array<std::uint8_t, 65536> chunk{};
    for (std::size_t got = 0;
         (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
        content.insert(content.end(), chunk.begin(),
                       chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a short read
    // from a whole one.
    FUZZ_CHECK(std::ferror(file) == 0);
    static_cast<void>(std::fclose(file));
    return content;
}

std::vector<std::uint8_t> described_file(const std::uint8_t* data,
                                         std::size_t size) {
    constexpr std::size_t kHeader = 3;
    std::array<std::uint8_t, kHeader> header{};
    std::copy(data, data + std::min(size, kHeader), header.begin());
    const std::int64_t records = std::int64_t{1024} << (header[0] % 5);
    // With 1,024 records, a second byte of 0 gives 65,472 bytes and no last record, 64 gives
    // 65,536 and a whole one, and 127 gives 65,599, which is 63 bytes into one record more.
    const std::int64_t length = (records - 1) * 64 + header[1] % 128;
    const std::int64_t scale = std::int64_t{1} << (header[2] % 16);
    // The size test keeps the unsigned subtraction from wrapping. One or two bytes left over are
    // dropped: 10 bytes give 2 steps.
    const std::size_t step_count = size > kHeader ? (size - kHeader) / 3 : 0;
    const std::uint8_t* const steps = step_count > 0 ? data + kHeader : data;
    std::vector<std::uint8_t> file(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<std::uint8_t>(i);
    }
    for (std::int64_t record = 0; record * 64 < length; ++record) {
        // With no step, each record is a step of 1 ahead.
        std::uint8_t kind = 0;
        std::int64_t value = 1;
        if (step_count > 0) {
            const std::uint8_t* const step =
                steps + static_cast<std::size_t>(record) % step_count * 3;
            kind = step[0] % 4;
            // Bytes FF FF read as -1, so with a scale of 4, record 10 of kind 0 links back to 6.
            value = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(step[1] | step[2] << 8));
        }
        std::int64_t link = 0;
        switch (kind) {
        case 0:
            link = record + value * scale;
            // Compared with `records`, not with what the file holds, so a link may still name a
            // last record that is cut short.
            link = link >= records ? 0 : link;
            break;
        case 1:
            break;
        case 2:
            // Read unsigned again: the bytes that mean -1 for the other kinds mean 65,535 here.
            link = static_cast<std::uint16_t>(value);
            break;
        default:
            // The product stays within 2^30 either way, so the narrowing to 32 bits below loses
            // nothing, and a negative link keeps its two's complement form.
            link = value * scale;
            break;
        }
        // As much of the link as the file holds: the last record may be cut
        // inside it.
        const auto bits = static_cast<std::uint32_t>(link);
        for (std::int64_t i = 0; i < 4 && record * 64 + 4 + i < length; ++i) {
            file[static_cast<std::size_t>(record * 64 + 4 + i)] =
                static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
    return file;
}

chain::ChainReport reference_walk(const std::uint8_t* data, std::size_t size) {
    using chain::ChainEnd;
    chain::ChainReport report;
    const auto length = static_cast<std::int64_t>(size);
    report.length = length;
    // A record counts once its first 8 bytes are there, link included: 8 to 71 bytes give 1, 72
    // give 2. Shorter files need the separate case, since a negative difference divides to 0 and
    // would count as one record.
    const std::int64_t linked = length < 8 ? 0 : (length - 8) / 64 + 1;
    if (linked == 0) {
        report.end = ChainEnd::too_short;
        report.links = 0;
        report.record = 0;
        return report;
    }
    const auto link_of = [data](std::int64_t record) {
        const std::uint8_t* field = data + record * 64 + 4;
        return static_cast<std::int32_t>(
            std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
            std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24);
    };
    // step[r]: after how many links the chain reached record r; -1: not yet.
    std::vector<std::int64_t> step(static_cast<std::size_t>(linked), -1);
    std::int32_t current = 0;
    std::int64_t links = 0;
    step[0] = 0;
    for (;;) {
        const std::int32_t next = link_of(current);
        // Tested before the table is asked: record 0 is marked from the start, but a link to it
        // means the end, not a loop.
        if (next == 0) {
            // The highest record visited: the last one the step table marks.
            std::int64_t highest = linked - 1;
            while (step[static_cast<std::size_t>(highest)] < 0) {
                --highest;
            }
            report.end = ChainEnd::complete;
            report.links = links;
            report.last = current;
            report.highest = static_cast<std::int32_t>(highest);
            // For 0 -> 5 -> 2 -> 0 the last record is 2 but the highest is 5, so 384 bytes are
            // kept. This can exceed the input's size when the highest record is cut short.
            report.new_length = (highest + 1) * 64;
            return report;
        }
        // Must come before the table lookup and the next link_of, which both rely on an index
        // below `linked`.
        if (next < 0 || next >= linked) {
            report.end =
                next < 0 ? ChainEnd::negative_link : ChainEnd::link_past_end;
            report.links = links;
            report.record = current;
            report.link = next;
            return report;
        }
        const std::int64_t seen = step[static_cast<std::size_t>(next)];
        if (seen >= 0) {
            report.end = ChainEnd::loop;
            report.links = links;
            report.record = current;
            report.link = next;
            report.loop_start = next;
            // For 0 -> 1 -> 2 -> 3 -> 2, links is 3 and record 2 was reached after 2, so the loop
            // is 3 + 1 - 2 = 2 long.
            report.loop_length = links + 1 - seen;
            return report;
        }
        // Each pass that gets here marks a new record, so the walk ends after at most `linked`
        // passes.
        ++links;
        step[static_cast<std::size_t>(next)] = links;
        current = next;
    }
}

chain::CutPart reference_cut_part(const std::uint8_t* data, std::size_t size,
                                  const chain::ChainReport& walk) {
    const auto length = static_cast<std::int64_t>(size);
    const std::int64_t linked = length < 8 ? 0 : (length - 8) / 64 + 1;
    // The first record behind the cut. `walk` must be a complete one, since new_length is read
    // unchecked.
    const std::int64_t first = *walk.new_length / 64;
    const auto link_of = [data](std::int64_t record) {
        const std::uint8_t* field = data + record * 64 + 4;
        return static_cast<std::int32_t>(
            std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
            std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24);
    };
    const auto names_record = [linked](std::int32_t link) {
        return link > 0 && link < linked;
    };
    chain::CutPart cut;
    // Rounded up, so a partial tail counts: 196 bytes cut at 64 give 3 records, though the last
    // has only 4 bytes and no link to read.
    cut.records = (length + 63) / 64 - first;
    std::optional<std::int64_t> start;
    for (std::int64_t record = first; record < linked; ++record) {
        if (names_record(link_of(record))) {
            ++cut.linked;
            start = start.value_or(record);
        }
    }
    if (!start) {
        return cut;
    }
    chain::StrayChain stray;
    stray.start = *start;
    // Covers the whole file, because a stray chain may lead back into the part that is kept.
    std::vector<bool> seen(static_cast<std::size_t>(linked), false);
    std::int64_t current = *start;
    seen[static_cast<std::size_t>(current)] = true;
    for (;;) {
        const std::int32_t next = link_of(current);
        if (!names_record(next)) {
            stray.end = next == 0 ? chain::StrayEnd::zero_link
                                  : chain::StrayEnd::leaves_file;
            break;
        }
        // Counted before the loop test, so the link that closes a loop is included, unlike in
        // reference_walk: 5 -> 6 -> 5 gives 2 links, last 6.
        ++stray.links;
        if (seen[static_cast<std::size_t>(next)]) {
            stray.end = chain::StrayEnd::loop;
            stray.loop_start = next;
            break;
        }
        seen[static_cast<std::size_t>(next)] = true;
        current = next;
    }
    stray.last = current;
    cut.stray = stray;
    return cut;
}

namespace {

// What chain_check reads of the part the cut `walk` would take, held
// against the reference, and its picture's counts against the same.
void check_cut_part(const ScratchRecordFile& record_file,
                    const std::uint8_t* data, std::size_t size,
                    const chain::ChainReport& walk) {
    platform::OpenError error;
    const platform::File file =
        platform::open_for_reading(record_file.path().native(), error);
    FUZZ_CHECK(file != nullptr);
    chain::FileMap map(7, static_cast<std::int64_t>(size),
                       *walk.new_length / 64);
    FUZZ_CHECK(chain::map_chain(file.get(), walk, map));
    const std::optional<chain::CutPart> cut =
        chain::read_cut_part(file.get(), walk, &map);
    const chain::CutPart expected = reference_cut_part(data, size, walk);
    FUZZ_CHECK(cut.has_value());
    FUZZ_CHECK(*cut == expected);
    std::int64_t records = 0;
    std::int64_t on_chain = 0;
    std::int64_t lost = 0;
    std::int64_t litter = 0;
    for (const chain::MapCell& cell : map.cells()) {
        records += cell.records;
        on_chain += cell.on_chain;
        lost += cell.lost;
        litter += cell.litter + cell.hole;
    }
    FUZZ_CHECK(records == map.records());
    // A chain of n links visits n + 1 records, record 0 included.
    FUZZ_CHECK(on_chain == *walk.links + 1);
    FUZZ_CHECK(lost == expected.linked);
    FUZZ_CHECK(litter == expected.records - expected.linked);
}

// That `file` was opened; where not, why, before the check fails: the
// open's failure and the system's error, which the input alone may not
// bring back.
void check_opened(const platform::File& file, const platform::OpenError& error) {
    if (file == nullptr) {
        static_cast<void>(std::fprintf(
            stderr, "the open failed: failure %d, system error %d, hint %d\n",
            static_cast<int>(error.failure), error.system_error,
            static_cast<int>(error.hint)));
    }
    FUZZ_CHECK(file != nullptr);
}

} // namespace

void check_walk_and_repair(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t* const data = bytes.data();
    const std::size_t size = bytes.size();
    const ScratchRecordFile record_file(data, size);
    const chain::ChainReport expected = reference_walk(data, size);
    {
        // The braces close this handle before the file is opened for update, as the repair needs
        // to be the only one holding it.
        platform::OpenError error;
        const platform::File file =
            platform::open_for_reading(record_file.path().native(), error);
        check_opened(file, error);
        FUZZ_CHECK(chain::walk_chain(file.get()) == expected);
    }
    if (expected.end == chain::ChainEnd::complete &&
        *expected.new_length < static_cast<std::int64_t>(size)) {
        // Reached only after walk_chain's report matched, so the reference report can stand in for
        // it.
        check_cut_part(record_file, data, size, expected);
    }
    const std::vector<std::uint8_t> walked = record_file.content();
    // The size comes first, since std::equal would read past `data` if the file had grown.
    FUZZ_CHECK(walked.size() == size);
    FUZZ_CHECK(std::equal(walked.begin(), walked.end(), data));

    chain::RepairResult result = chain::RepairResult::read_failed;
    {
        platform::OpenError error;
        const platform::File file =
            platform::open_for_update(record_file.path().native(), error);
        check_opened(file, error);
        result = chain::truncate_after_chain(file.get());
    }
    const std::vector<std::uint8_t> after = record_file.content();
    if (expected.end != chain::ChainEnd::complete) {
        FUZZ_CHECK(result != chain::RepairResult::repaired);
        FUZZ_CHECK(after.size() == size);
        FUZZ_CHECK(std::equal(after.begin(), after.end(), data));
        return;
    }
    FUZZ_CHECK(result == chain::RepairResult::repaired);
    FUZZ_CHECK(static_cast<std::int64_t>(after.size()) == *expected.new_length);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // A repaired file may be longer than the input: 72 bytes holding 0 -> 1 -> 0 become 128,
        // and bytes 72 to 127 must be zero.
        FUZZ_CHECK(after[i] == (i < size ? data[i] : 0));
    }
}

} // namespace fuzz
