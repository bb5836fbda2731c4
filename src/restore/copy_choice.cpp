/*
 * Picks which backup copy may heal a damaged file and lists the byte stretches the healed file is
 * built from. choose_copy gathers whole copies meeting the strongest evidence the file has
 * (recorded hash, then intact LAME music seal, then format and frame counts plus the caller's
 * agrees test) and, under the two weaker rules, picks none when the gathered copies hold different
 * audio. healed_pieces lays the file's leading tags, the copy's audio and the file's trailing tags
 * end to end, and gives nothing when the file's tags do not sit cleanly at its ends.
 */
#include "restore/copy_choice.hpp"

#include <algorithm>
#include <functional>

#include "mpeg/frame_info.hpp"
#include "mpeg/header_word.hpp"

namespace framelint::restore {
namespace {

// The first of the candidates, unless two of them hold different audio.
copy_choice first_agreed(const std::vector<std::size_t>& candidates, std::span<const backup_copy> copies,
                         copy_rule rule)
{
    copy_choice choice;
    choice.rule = rule;
    // No candidate gives an empty choice with copies_disagree false, so a caller can tell "none
    // found" from "found but conflicting".
    if (candidates.empty()) {
        return choice;
    }
    const audio_digest& first = copies[candidates.front()].audio;
    // Every candidate is compared with the first's digest; one differing copy rejects them all.
    const bool one_audio = std::all_of(candidates.begin(), candidates.end(),
                                       [&](std::size_t i) { return copies[i].audio == first; });
    if (!one_audio) {
        choice.copies_disagree = true;
        return choice;
    }
    choice.copy = candidates.front();
    return choice;
}

}  // namespace

std::uint32_t format_of(const stream_layout& layout)
{
    return layout.runs.empty() ? 0 : stream_format(layout.runs.front().first_header);
}

std::int64_t frame_length_of(std::uint32_t word)
{
    frame_info info = blank_frame_info();
    // The return of decode_header is not checked; only a positive frame_length is passed on,
    // anything else becomes 0.
    decode_header(word, info);
    return info.frame_length > 0 ? info.frame_length : 0;
}

std::optional<byte_range> vbr_frame_of(const stream_layout& layout)
{
    if (!layout.vbr_frame || layout.runs.empty()) {
        return std::nullopt;
    }
    frame_info info = blank_frame_info();
    decode_header(layout.runs.front().first_header, info);
    if (info.frame_length <= 0) {
        return std::nullopt;
    }
    // One frame long by the first run's header: 417 bytes from 0x2000 gives [0x2000, 0x21A1).
    return byte_range{*layout.vbr_frame, *layout.vbr_frame + info.frame_length};
}

std::string_view rule_name(copy_rule rule)
{
    switch (rule) {
    case copy_rule::record: return "record";
    case copy_rule::music_crc: return "music_crc";
    case copy_rule::frames: return "frames";
    }
    // Reached only for a value outside the enum's named members.
    return "frames";
}

copy_choice choose_copy(const wanted_audio& wanted, std::span<const backup_copy> copies,
                        const std::function<bool(std::size_t)>& agrees)
{
    std::vector<std::size_t> candidates;
    const auto each_whole = [&](const std::function<bool(const backup_copy&, std::size_t)>& take) {
        for (std::size_t i = 0; i < copies.size(); ++i) {
            // Under every rule only copies read whole with no damage found can be candidates.
            if (copies[i].whole && take(copies[i], i)) {
                candidates.push_back(i);
            }
        }
    };
    if (wanted.recorded) {
        // Copies with the recorded audio are the same audio: the first will do.
        each_whole([&](const backup_copy& c, std::size_t) { return c.audio == *wanted.recorded; });
        copy_choice choice;
        choice.rule = copy_rule::record;
        // The record rule never sets copies_disagree: an empty copy means no whole copy holds the
        // recorded audio.
        if (!candidates.empty()) {
            choice.copy = candidates.front();
        }
        return choice;
    }
    if (wanted.seal) {
        each_whole([&](const backup_copy& c, std::size_t) { return c.seal == wanted.seal; });
        return first_agreed(candidates, copies, copy_rule::music_crc);
    }
    if (wanted.format == 0) {
        return copy_choice{};  // nothing of the file's audio is left to compare with
    }
    each_whole([&](const backup_copy& c, std::size_t i) {
        // Where the file's header gives a whole count, the copy must match it or be one less,
        // since encoders differ on counting the header frame: with 1000, copies of 1000 or 999
        // frames pass.
        const bool whole_count = !wanted.frames_whole || c.frames == *wanted.frames_whole ||
                                 c.frames + 1 == *wanted.frames_whole;
        // agrees runs last, so it is asked only of copies already of the right format, long enough
        // and with a fitting count.
        return c.format == wanted.format && c.frames >= wanted.frames_kept && whole_count && agrees(i);
    });
    return first_agreed(candidates, copies, copy_rule::frames);
}

bool runs_found_in_order(std::span<const std::vector<std::uint8_t>> runs, std::span<const std::uint8_t> audio)
{
    auto from = audio.begin();
    for (const std::vector<std::uint8_t>& run : runs) {
        // Empty runs are skipped, so they neither fail the match nor move the start.
        if (run.empty()) {
            continue;
        }
        // Each run is searched from just past the previous match, so runs must appear in order
        // without overlapping; gaps between them are allowed.
        const auto found =
            std::search(from, audio.end(), std::boyer_moore_horspool_searcher(run.begin(), run.end()));
        if (found == audio.end()) {
            return false;
        }
        from = found + static_cast<std::ptrdiff_t>(run.size());
    }
    return true;
}

std::optional<std::vector<healed_piece>> healed_pieces(const stream_layout& file,
                                                       std::optional<byte_range> file_vbr_frame,
                                                       const backup_copy& copy, bool own_vbr_frame)
{
    if (!file.complete) {
        return std::nullopt;
    }
    for (const tag_range& t : file.tags) {
        // An inner, damaged or wrongly sized tag means the tags cannot be cut apart from the
        // audio, so no pieces are given.
        if (t.place == tag_place::inner || t.damaged || t.bytes.end != t.declared_end) {
            return std::nullopt;
        }
    }
    if (own_vbr_frame && (!file_vbr_frame || !copy.vbr_frame)) {
        return std::nullopt;
    }
    std::vector<healed_piece> pieces;
    for (const tag_range& t : file.tags) {
        if (t.place == tag_place::leading) {
            pieces.push_back({false, t.bytes});
        }
    }
    if (own_vbr_frame) {
        pieces.push_back({false, *file_vbr_frame});
        // The copy's audio resumes right after its own header frame, so the file's header frame
        // takes its place rather than adding a second one.
        pieces.push_back({true, {copy.vbr_frame->end, copy.audio_bytes.end}});
    } else {
        pieces.push_back({true, copy.audio_bytes});
    }
    // Within each group, tags keep the order they have in file.tags.
    for (const tag_range& t : file.tags) {
        if (t.place == tag_place::trailing) {
            pieces.push_back({false, t.bytes});
        }
    }
    return pieces;
}

}  // namespace framelint::restore
