/*
 * Judges what a repair would do to a project's record file and turns that judgement into names and
 * exit bits. One ProjectReport is filled in stages: open, look for other users of the file, walk
 * the chain, test whether a needed change could be written, then draw the map and read the part to
 * be cut. The stages share one open stream, and the ones before the walk return early on failure.
 * A last look at the change time covers the reads made after the walk, because the walk vouches
 * only for its own. The small switches at the start and end translate between enums, JSON names
 * and status bits.
 */
#include "chain/verdict.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/claims.hpp"

namespace chain {
namespace {

// A failed read leaves the switch and shares the return below it, so a value outside the
// enumerators also comes out as cannot_read.
Reason reason_of(ChainEnd end) {
    switch (end) {
    case ChainEnd::complete:
        return Reason::none;
    case ChainEnd::not_regular_file:
        return Reason::not_regular;
    case ChainEnd::too_short:
        return Reason::too_short;
    case ChainEnd::negative_link:
        return Reason::negative_link;
    case ChainEnd::link_past_end:
        return Reason::link_past_end;
    case ChainEnd::loop:
        return Reason::loop;
    case ChainEnd::changed:
        return Reason::changed;
    case ChainEnd::read_failed:
        break;
    }
    return Reason::cannot_read;
}

// A file found in use while opening becomes open_elsewhere, not in_use; the latter is kept for a
// lock found on the stream once it is open.
Reason reason_of(platform::OpenFailure failure) {
    switch (failure) {
    case platform::OpenFailure::missing:
        return Reason::missing;
    case platform::OpenFailure::not_regular:
        return Reason::not_regular;
    case platform::OpenFailure::foreign_link:
        return Reason::foreign_link;
    case platform::OpenFailure::foreign_folder_link:
        return Reason::foreign_folder_link;
    case platform::OpenFailure::foreign_hard_link:
        return Reason::foreign_hard_link;
    case platform::OpenFailure::shared_hard_link:
        return Reason::shared_hard_link;
    case platform::OpenFailure::in_use:
        return Reason::open_elsewhere;
    case platform::OpenFailure::none:
    case platform::OpenFailure::cannot_open:
        break;
    }
    return Reason::cannot_read;
}

// `report` of a file found changed after its walk: read as the walk reads
// a file that changes under it.
ProjectReport changed(ProjectReport report) {
    // Starting from an empty ChainReport drops links, last and new_length, so no figure from the
    // outdated walk survives; only the length is carried over.
    ChainReport failed;
    failed.end = ChainEnd::read_failed;
    failed.length = report.chain.length;
    report.chain = failed;
    report.verdict = Verdict::unreadable;
    report.reason = Reason::cannot_read;
    report.cut.reset();
    report.map.reset();
    return report;
}

} // namespace

// A complete chain must hold both lengths, since they are dereferenced unchecked. With 4 as the
// highest record reached, new_length is 5 records: a file of 8 records is cut, one of exactly 5 is
// sound, and one that ends inside the fifth is padded.
Verdict verdict_of(const ChainReport& chain) {
    switch (chain.end) {
    case ChainEnd::complete:
        break;
    case ChainEnd::too_short:
    case ChainEnd::negative_link:
    case ChainEnd::link_past_end:
    case ChainEnd::loop:
        return Verdict::broken;
    case ChainEnd::not_regular_file:
    case ChainEnd::read_failed:
    case ChainEnd::changed:
        return Verdict::unreadable;
    }
    if (*chain.new_length == *chain.length) {
        return Verdict::sound;
    }
    return *chain.new_length < *chain.length ? Verdict::cut : Verdict::pad;
}

ProjectReport check_project(const platform::path_string& project,
                            const WalkWatch& watch, std::size_t map_cells) {
    const platform::path_string path = record_file_path(project);
    ProjectReport report;
    // Both names are set before the open, so a report of a file that could not be opened still
    // carries them.
    report.project = platform::output_text(project);
    report.file = platform::output_text(path);

    platform::OpenError error;
    const platform::File stream = platform::open_for_reading(path, error);
    if (!stream) {
        report.verdict = Verdict::unreadable;
        report.reason = reason_of(error.failure);
        report.system_error = error.system_error;
        report.hint = error.hint;
        report.other_name = error.other_name;
        report.kind = error.kind;
        report.folder_unsearchable = error.folder_unsearchable;
        report.unsearchable_folder = error.unsearchable_folder;
        return report;
    }
    // The repair leaves a file alone that another program holds locked, or
    // has open where the runner may take a lease.
    switch (platform::in_use_by_another(stream.get())) {
    case platform::InUse::no:
        break;
    case platform::InUse::locked:
        report.verdict = Verdict::unreadable;
        report.reason = Reason::in_use;
        return report;
    case platform::InUse::open:
        report.verdict = Verdict::unreadable;
        report.reason = Reason::open_elsewhere;
        return report;
    }
    report.chain = walk_chain(stream.get(), watch);
    report.verdict = verdict_of(report.chain);
    report.reason = reason_of(report.chain.end);
    // A change the repair could not make: it cannot open the file for
    // update, and so leaves it as it is.
    int system_error = 0;
    // Asked only where a change is due: a sound file that the runner cannot write stays sound. The
    // walk's findings stay in the report, and verdict_of on them still gives cut or pad.
    if ((report.verdict == Verdict::cut || report.verdict == Verdict::pad) &&
        !platform::writable(stream.get(), system_error)) {
        report.verdict = Verdict::unwritable;
        report.reason = Reason::read_only;
        report.system_error = system_error;
    }
    // A picture of a file whose walk went through: what stays, and what a
    // cut would take.
    if (report.chain.links && map_cells > 0) {
        // new_length is a whole number of records, so the division is exact: it gives the highest
        // linked record plus one. Any other verdict, unwritable included, takes the largest
        // number, so that no record counts as cut. Broken chains come here too, as their walks
        // also set links.
        const std::int64_t kept =
            report.verdict == Verdict::cut
                ? *report.chain.new_length / RECORD_SIZE
                : std::numeric_limits<std::int64_t>::max();
        report.map.emplace(map_cells, *report.chain.length, kept);
        // A chain that no longer reads as walked is a file changed since,
        // whose change time has moved too, so the look after the walk
        // below tells it as well: this is the sooner of the two, and
        // nothing outside tells them apart.
        if (!map_chain(stream.get(), report.chain, *report.map)) {
            return changed(std::move(report));
        }
    }
    if (report.verdict == Verdict::cut) {
        // Runs after map_chain, with the same map, or null where no picture was asked for. An
        // empty result means the part could not be read as expected, which is treated as a changed
        // file.
        report.cut = read_cut_part(stream.get(), report.chain,
                                   report.map ? &*report.map : nullptr);
        if (!report.cut) {
            return changed(std::move(report));
        }
    }
    // Read again after the walk: what it read must still be the file.
    if (report.map || report.cut) {
        // Compares with the change time noted when the walk began. Without a map or a cut nothing
        // was read after the walk, whose own check is then enough.
        const std::optional<bool> moved =
            changed_since(stream.get(), report.chain.changed);
        // There are three outcomes: false keeps the report, while true and an empty optional both
        // discard it, since an empty one differs from false as well. Testing plain truth here
        // would let a file pass whose change time could not be read.
        if (moved != false) {
            ProjectReport left = changed(std::move(report));
            // The general answer is a failed read; only a change time known to differ names the
            // change as the reason.
            if (moved == true) {
                left.chain.end = ChainEnd::changed;
                left.reason = Reason::changed;
            }
            return left;
        }
    }
    return report;
}

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
    case Verdict::sound:
        return "sound";
    case Verdict::cut:
        return "cut";
    case Verdict::pad:
        return "pad";
    case Verdict::broken:
        return "broken";
    case Verdict::unreadable:
        break;
    case Verdict::unwritable:
        return "unwritable";
    }
    return "unreadable";
}

// Compares against verdict_name's own strings, so each name is spelled in one place. A verdict
// left out of kVerdicts could not be found here. The match is exact, case included.
std::optional<Verdict> verdict_named(std::string_view name) {
    const auto* const found = std::find_if(
        std::begin(kVerdicts), std::end(kVerdicts),
        [name](Verdict verdict) { return name == verdict_name(verdict); });
    if (found == std::end(kVerdicts)) {
        return std::nullopt;
    }
    return *found;
}

// The result for Reason::none is a null pointer, so callers must test it before building a string
// from it.
const char* reason_name(Reason reason) {
    switch (reason) {
    case Reason::none:
        return nullptr;
    case Reason::too_short:
        return "too_short";
    case Reason::negative_link:
        return "negative_link";
    case Reason::link_past_end:
        return "link_past_end";
    case Reason::loop:
        return "loop";
    case Reason::missing:
        return "missing";
    case Reason::not_regular:
        return "not_regular";
    case Reason::foreign_link:
    case Reason::foreign_folder_link:
    case Reason::foreign_hard_link:
    case Reason::shared_hard_link:
        return "foreign_link";
    case Reason::in_use:
    case Reason::open_elsewhere:
        return "in_use";
    case Reason::read_only:
        return "read_only";
    case Reason::changed:
        return "changed";
    case Reason::cannot_read:
        break;
    }
    return "cannot_read";
}

// A cut whose lost part holds 3 linked records gives 1 | 2 = 3, and one with none gives 1. An
// unwritable file gives 8 alone, without the would-change bit, because the repair leaves it as it
// is.
int exit_bits(const ProjectReport& report) {
    switch (report.verdict) {
    case Verdict::sound:
        return kExitSound;
    case Verdict::cut:
        return report.cut && report.cut->linked > 0
                   ? kExitWouldChange | kExitWouldLose
                   : kExitWouldChange;
    case Verdict::pad:
        return kExitWouldChange;
    case Verdict::broken:
        return kExitBroken;
    case Verdict::unreadable:
    case Verdict::unwritable:
        break;
    }
    return kExitUnreadable;
}

} // namespace chain
