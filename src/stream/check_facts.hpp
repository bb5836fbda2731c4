#pragma once
// What the integrity check (-c) found of a stream, beside its map, that the
// repair decides from: settled by the scan once, as it ends, and handed back
// with the map.

#include <optional>

#include "stream/stream_layout.hpp"

namespace framelint {

struct check_facts {
    bool frame_crc_mismatch = false;  // a protected frame's CRC failed: its audio is damaged
    bool format_switch = false;       // sample rate, channels, version or layer change within the stream
    bool music_crc_matched = false;   // the LAME tag's music CRC was worked out and matched
    bool music_crc_mismatch = false;  // ... and did not match
    bool vbr_without_header = false;  // Layer III, bit rate varies, no Xing or VBRI header
    // The bit rate of the frames the check accepted varies: a Layer III stream
    // whose header frame the repair cannot keep gets a new one.
    bool bit_rate_varies = false;
    // The last frame of the stream, from begin, cut short by the tags that end
    // the stream, from end on (the layout counts that frame in its last run).
    std::optional<byte_range> last_frame_cut_by_tag;
    // The stream ends inside a frame (no tag stands where its rest would be):
    // the audio after it is lost, and how much only a header can tell.
    bool last_frame_cut = false;
};

}  // namespace framelint
