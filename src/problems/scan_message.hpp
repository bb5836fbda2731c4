#pragma once
// The scanner's classic messages: what it tells at the moment it meets a thing,
// in the words it has always used. The scan only says which message and its
// numbers; the report chooses the words, the driver where they go.

#include <cstdint>

namespace framelint {

enum class scan_message : std::uint8_t {
    id3v2_skipped,             // an ID3v2 tag before the audio is passed over
    id3v2_skipped_after_junk,  // the same, after a finding that left its line open
    header_failed_strong,      // -v: a sync word that decodes to no header (word, offset)
    frame_not_found,           // a frame off its place (expected offset, found offset)
    first_frame_late,          // the first frame past where the stream begins (offset, expected)
    short_run,                 // -q: a run shorter than asked (frames, needed, offset)
    last_frame_cut,            // the stream ends inside its last frame (where the frame ends)
    frame_read_failed,         // a protected frame's body could not be read whole
    crc_passed,                // a protected frame's body matched its CRC word
};

}  // namespace framelint
