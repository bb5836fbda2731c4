#pragma once
// Where the scan pushes what it meets while it reads, in the order it meets it:
// the classic messages, the integrity check's findings, the per-frame dump.
// The scan writes nothing itself; the driver hands it a sink and decides what
// becomes of each (printed, left out, or kept).

#include <cstdint>

#include "mpeg/frame_info.hpp"
#include "problems/problem.hpp"
#include "problems/scan_message.hpp"

namespace framelint {

class scan_sink {
public:
    // A classic message and its numbers (see scan_message for each one's).
    virtual void message(scan_message what, std::int64_t first = 0, std::int64_t second = 0,
                         std::int64_t third = 0) = 0;
    // A finding of the integrity check (-c), a bad frame or a notice, as it is made.
    virtual void finding(const problem& p) = 0;
    // -vv: an accepted frame, its body length and CRC as they will be once its
    // body is read; good_frames and bytes_read are the scanner's counts at the
    // call (the header, and a protected frame's CRC word, counted).
    virtual void frame(const frame_info& frame, std::int64_t good_frames, std::int64_t bytes_read) = 0;

protected:
    ~scan_sink() = default;
};

// A sink that keeps nothing: for a scan whose messages nobody reads.
class silent_sink final : public scan_sink {
public:
    void message(scan_message, std::int64_t, std::int64_t, std::int64_t) override {}
    void finding(const problem&) override {}
    void frame(const frame_info&, std::int64_t, std::int64_t) override {}
};

}  // namespace framelint
