// Which far links of a record stream are read out of views of the file, and
// when a view may take the place of another: one rule, which the stream of
// both hosts follows (see read_stream.hpp).
//
// A view pays only where the walk keeps coming back to pages it has mapped
// already. Measured on an AMD EPYC, file in the page cache, whole process:
// a page fault in a view, with the unmapping that follows, costs about two
// small reads (2.2 us against 1.0 us a link, a link every 16 pages of
// 3 GiB); a view that replaces another costs the faults that fill it again
// (and under Wine a call to its server), so the streams let one do so once
// for as many far links as the view has KiB.
// So:
// - every page of the file keeps whether a far link has landed in it (a
//   bit a page, 512 KiB for 16 GiB, so that the table stays in the
//   processor's L2 cache; past kSlots pages, pages share a bit);
// - a far link is read with a small read where it is its page's first,
//   and out of a view from the page's second on. A chain with a link a
//   page or fewer keeps to reads; a dense chain, with 64 records a page,
//   reads each page once and then out of a view;
// - a view may take the place of another (all kept taken) once the walk has
//   earned it: one for every `links_per_replacement` far links, two at most
//   in hand; without one, the link is read;
// - the walk is `settled` in views once, of the last kEpoch far links, at
//   least kSettledViews came out of views: its stream may then lend a whole
//   view, in which it no longer sees the links, until a seek out of that
//   view brings an epoch below that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace platform {

class MapRule {
public:
    static constexpr std::int64_t kPage = 4096;
    static constexpr std::size_t kSlots = std::size_t{1} << 22; // 512 KiB
    static constexpr std::uint32_t kEpoch = 1024;
    static constexpr std::uint32_t kSettledViews = kEpoch / 4 * 3;

    explicit MapRule(std::uint64_t links_per_replacement)
        : per_replacement_(std::max<std::uint64_t>(1, links_per_replacement)) {}

    // A far link at `offset`: true where it is to be read out of a view.
    bool from_view(std::int64_t offset) {
        credit_ = std::min(credit_ + 1, 2 * per_replacement_);
        const auto slot =
            static_cast<std::size_t>(static_cast<std::uint64_t>(offset / kPage) %
                                     kSlots);
        if (slot / 8 >= seen_.size()) {
            std::size_t size = std::max<std::size_t>(seen_.size(), 64);
            while (size <= slot / 8) {
                size *= 2;
            }
            try {
                seen_.resize(std::min(size, kSlots / 8));
            } catch (const std::bad_alloc&) {
                return false; // no memory to count in: read
            }
        }
        std::uint8_t& bits = seen_[slot / 8];
        const auto bit = static_cast<std::uint8_t>(1U << (slot % 8));
        const bool view = (bits & bit) != 0;
        bits = static_cast<std::uint8_t>(bits | bit);
        count_in_epoch(view);
        return view;
    }

    // The link just judged from a view needs a view mapped in the place of
    // another: true, and spent, where one has been earned.
    bool may_replace() {
        if (credit_ < per_replacement_) {
            return false;
        }
        credit_ -= per_replacement_;
        return true;
    }

    // The view just asked for could not be had after all: the link was
    // read, and counts so.
    void read_instead() {
        if (epoch_views_ > 0) {
            --epoch_views_;
        }
    }

    [[nodiscard]] bool settled() const { return settled_; }

private:
    void count_in_epoch(bool view) {
        epoch_views_ += view ? 1 : 0;
        if (++epoch_links_ == kEpoch) {
            settled_ = epoch_views_ >= kSettledViews;
            epoch_links_ = 0;
            epoch_views_ = 0;
        }
    }

    std::uint64_t per_replacement_;
    std::uint64_t credit_ = 0;
    std::vector<std::uint8_t> seen_; // a bit a page slot: a far link landed
    std::uint32_t epoch_links_ = 0;
    std::uint32_t epoch_views_ = 0;
    bool settled_ = false;
};

} // namespace platform
