#pragma once
// Healing a damaged file from another copy of its audio: which copy is the
// right one, and what the healed file is made of. Pure: the copies were
// looked at before (by the driver, which reads files), and the pieces chosen
// here are written by someone else.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/audio_hash.hpp"
#include "stream/stream_layout.hpp"

namespace framelint::restore {

// The encoder's own checksum of a stream's audio, from its LAME tag: the bytes
// from the tag frame to the end of the audio, and their CRC.
struct music_seal {
    std::uint32_t music_length = 0;
    std::uint16_t music_crc = 0;

    friend bool operator==(const music_seal&, const music_seal&) = default;
};

// One file found under a backup folder, as the check found it.
struct backup_copy {
    std::string path;
    // Read to its end, and the check found no damage: only such a copy is used.
    bool whole = false;
    std::uint32_t format = 0;  // stream_format() of its first frame
    std::int64_t frames = 0;   // its audio frames, the VBR header frame left out
    audio_digest audio;        // the hash of those frames
    // Its LAME tag's music CRC matched its audio: the seal it passes.
    std::optional<music_seal> seal;
    byte_range audio_bytes;               // its first frame to the end of its last
    std::optional<byte_range> vbr_frame;  // its Xing/Info or VBRI frame, the first of audio_bytes
    // The file itself, so that a file never stands as its own copy.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What is known of the audio a damaged file should hold.
struct wanted_audio {
    std::optional<audio_digest> recorded;  // --db: the hash recorded while the file was clean
    std::optional<music_seal> seal;        // its own LAME tag, intact
    std::uint32_t format = 0;              // stream_format() of its frames (0: none left)
    std::int64_t frames_kept = 0;          // its whole audio frames
    // The frame count its intact Xing/Info or VBRI header gives the whole
    // (which some encoders count with the header frame, some without).
    std::optional<std::int64_t> frames_whole{};
};

// What makes two streams' frames comparable (MPEG version, layer, sample
// rate, mono or not), from a map's first frame; 0 for a map without frames.
std::uint32_t format_of(const stream_layout& layout);
// A stream's Xing/Info or VBRI header frame, where its map has one.
std::optional<byte_range> vbr_frame_of(const stream_layout& layout);

// The length of the frame whose header word is given; 0 for no valid header.
std::int64_t frame_length_of(std::uint32_t word);

// Which certainty chose a copy, strongest first.
enum class copy_rule : std::uint8_t {
    record,     // its audio hash is the one recorded for the file
    music_crc,  // its audio passes the file's own music CRC and length
    frames,     // its frames agree with every whole frame of the file
};

// The name --json gives a rule (never changes once released).
std::string_view rule_name(copy_rule rule);

struct copy_choice {
    std::optional<std::size_t> copy;  // the index of the copy chosen
    copy_rule rule = copy_rule::frames;
    // Good copies were found, but with different audio, and nothing vouches
    // for one of them: none is used.
    bool copies_disagree = false;
};

// Chooses the copy to heal a file from. The strongest rule the file allows is
// the only one asked: a file with a record takes only the recorded audio, one
// with an intact LAME tag only audio that passes its checksum. agrees(i):
// whether copy i's frames agree with the file's whole frames, asked only of
// whole copies of the file's format and at least its length.
copy_choice choose_copy(const wanted_audio& wanted, std::span<const backup_copy> copies,
                        const std::function<bool(std::size_t)>& agrees);

// Whether each of runs (the file's whole stretches of frames, in order) is
// found, byte for byte, in audio (a copy's frames), one after the other.
bool runs_found_in_order(std::span<const std::vector<std::uint8_t>> runs, std::span<const std::uint8_t> audio);

// A stretch of the healed file: from the damaged file, or from the copy.
struct healed_piece {
    bool from_copy = false;
    byte_range bytes;
};

// The healed file: the damaged file's tags before its audio, the copy's audio,
// the file's tags after it; with own_vbr_frame, the file's own VBR header
// frame in place of the copy's (an edited LAME tag stays as it was edited).
// Nothing when the file's tags cannot be told from the rest (an incomplete
// map, a tag inside the audio, a tag whose size or end is wrong), or when
// own_vbr_frame is asked of a file or copy without one. file_vbr_frame: the
// file's VBR header frame, where its map has one.
std::optional<std::vector<healed_piece>> healed_pieces(const stream_layout& file,
                                                       std::optional<byte_range> file_vbr_frame,
                                                       const backup_copy& copy, bool own_vbr_frame);

}  // namespace framelint::restore
