#pragma once
// The one writer of a stream's map. The scan hands it each piece as it settles
// it (a tag with its extent, frames of the stream that follow one another, the
// VBR header frame, tags that turned out to lie between two files, tags read
// back from the end that replace those read forward) and, at the end, where the
// stream ends and whether it was read to there; the builder keeps the pieces in
// stream order within their limit and says whether the map is complete.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "stream/stream_layout.hpp"

namespace framelint {

class map_builder {
public:
    // The map holds ranges, so its size follows the damage, not the stream's
    // length; past this many pieces of one kind it stops and is incomplete.
    static constexpr std::size_t most_pieces = 4096;

    // The map as built so far.
    const stream_layout& map() const { return layout_; }
    // Pieces were left out: the map cannot be complete.
    bool overflowed() const { return overflowed_; }

    void add_tag(const tag_range& tag)
    {
        if (layout_.tags.size() >= most_pieces) {
            overflowed_ = true;
            return;
        }
        layout_.tags.push_back(tag);
    }

    // The trailing tags from the one at index first on lie between two runs:
    // frames of the stream followed them.
    void tags_become_inner(std::size_t first)
    {
        for (std::size_t i = first; i < layout_.tags.size(); ++i) {
            layout_.tags[i].place = tag_place::inner;
        }
    }

    // The trailing tags at the end of the map that begin at from or later are
    // taken back (those read back from the stream's end say better what it holds).
    void drop_trailing_tags_from(std::int64_t from)
    {
        std::vector<tag_range>& tags = layout_.tags;
        while (!tags.empty() && tags.back().place == tag_place::trailing && tags.back().bytes.begin >= from) {
            tags.pop_back();
        }
    }

    // Frames of the stream, whole and one after the other: the last run grows
    // when they follow it, else they open one (always when opens_run: a second
    // file's header frame).
    [[gnu::always_inline]] void add_frames(const frame_run& frames, bool opens_run)
    {
        std::vector<frame_run>& runs = layout_.runs;
        if (!opens_run && !runs.empty() && runs.back().bytes.end == frames.bytes.begin) {
            frame_run& run = runs.back();
            run.bytes.end = frames.bytes.end;
            run.frames += frames.frames;
            run.samples += frames.samples;
            run.last_frame = frames.last_frame;
            return;
        }
        if (runs.size() >= most_pieces) {
            overflowed_ = true;
            return;
        }
        runs.push_back(frames);
    }

    // The first frame holds a Xing/Info or VBRI header.
    void set_vbr_frame(std::int64_t at) { layout_.vbr_frame = at; }

    // The stream ends at stream_end; read_to_end: the scan got there.
    void finish(std::int64_t stream_end, bool read_to_end)
    {
        layout_.stream_end = stream_end;
        layout_.complete = read_to_end && !overflowed_;
    }

    // The map, handed over once the scan is done.
    stream_layout take() { return std::move(layout_); }

private:
    stream_layout layout_;
    bool overflowed_ = false;
};

}  // namespace framelint
