/*
 * Turns a complete stream layout into play times and writes them for people. clock_of reads the
 * first run's header for the sample rate and frame size, and notes the Xing/Info or VBRI frame
 * only when it opens that run, so seconds, seconds_at and bytes_per_second can leave that frame
 * out of their sums. Every formatter below goes through units, which cuts down and never rounds
 * up, so a time never reads longer than it plays.
 */
#include "report/play_clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mpeg/frame_info.hpp"

namespace framelint {

play_clock clock_of(const stream_layout* layout)
{
    play_clock c;
    if (layout == nullptr || !layout->complete || layout->runs.empty()) {
        return c;
    }
    frame_info first = blank_frame_info();
    // A failed decode or a zero rate or frame size leaves the clock stopped, since every later
    // time divides by sample_rate.
    if (decode_header(layout->runs.front().first_header, first) == 0 || first.sample_freq <= 0 ||
        first.samples_per_frame <= 0) {
        return c;
    }
    c.layout = layout;
    c.sample_rate = first.sample_freq;
    c.samples_per_frame = first.samples_per_frame;
    // The header frame is subtracted only when it is the very first frame of the first run;
    // anywhere else it counts as audio.
    if (layout->vbr_frame && *layout->vbr_frame == layout->runs.front().bytes.begin) {
        c.header_samples = first.samples_per_frame;
        c.header_bytes = first.frame_length;
    }
    return c;
}

double play_clock::seconds() const
{
    if (!running()) {
        return 0;
    }
    // Starting below zero by the header frame's samples drops its soundless frame; the max below
    // keeps a layout of only that frame at 0 rather than negative.
    std::int64_t samples = -header_samples;
    for (const frame_run& run : layout->runs) {
        samples += run.samples;
    }
    return static_cast<double>(std::max<std::int64_t>(samples, 0)) / sample_rate;
}

double play_clock::seconds_at(std::int64_t offset) const
{
    if (!running()) {
        return 0;
    }
    double samples = static_cast<double>(-header_samples);
    for (const frame_run& run : layout->runs) {
        // The walk stops at the first run that begins at or after offset, so later runs add
        // nothing.
        if (offset <= run.bytes.begin) {
            break;
        }
        // Runs wholly before offset count in full; an empty run does too, which also keeps the
        // division below off zero.
        if (offset >= run.bytes.end || run.bytes.size() <= 0) {
            samples += static_cast<double>(run.samples);
            continue;
        }
        // Inside a run, samples follow bytes: a 1000-byte run at 4000 holding 11520 samples, with
        // offset 4250, adds 11520 * 250 / 1000 = 2880.
        samples += static_cast<double>(run.samples) * static_cast<double>(offset - run.bytes.begin) /
                   static_cast<double>(run.bytes.size());
        break;
    }
    return std::max(samples, 0.0) / sample_rate;
}

double play_clock::frames_seconds(std::int64_t n) const
{
    return running() ? static_cast<double>(n) * samples_per_frame / sample_rate : 0;
}

double play_clock::bytes_per_second() const
{
    const double played = seconds();
    if (played <= 0) {
        return 0;
    }
    // header_bytes is 0 unless the header frame opens the first run, matching what seconds()
    // leaves out.
    std::int64_t bytes = -header_bytes;
    for (const frame_run& run : layout->runs) {
        bytes += run.bytes.size();
    }
    return static_cast<double>(bytes) / played;
}

namespace {

// seconds in units of 1/scale, cut down. Times worked out from sample counts
// fall a hair short of the whole unit they are (3 s as 2.9999999): that hair
// is no reason to show one unit less.
long long units(double seconds, int scale)
{
    // E.g. 2.9999999 s at scale 1 is floor(3.0000009) = 3, not 2.
    return static_cast<long long>(std::floor(std::max(seconds, 0.0) * scale + 1e-6));
}

// "0:47" and, with digits (1 or 2), "0:47.3" or "0:47.35".
std::string clock_with(double seconds, int digits)
{
    // Any digits value other than 1 or 2 gives whole seconds.
    const int scale = digits == 2 ? 100 : digits == 1 ? 10 : 1;
    const long long all = units(seconds, scale);
    const long long whole = all / scale;
    char text[48];
    // From an hour up, hours lead and minutes take two digits: 3909 s reads 1:05:09.
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    std::string words = text;
    if (digits > 0) {
        // The fraction is the remainder of the same cut-down count, zero-padded: 3.4 s at one
        // digit is 34 units, so ".4".
        std::snprintf(text, sizeof text, ".%0*lld", digits, all % scale);
        words += text;
    }
    return words;
}

}  // namespace

std::string clock_words(double seconds) { return clock_with(seconds, 0); }

// Tenths only below ten whole seconds: 9.99 s reads 0:09.9, 10 s reads 0:10.
std::string play_words(double seconds) { return clock_with(seconds, units(seconds, 1) < 10 ? 1 : 0); }

std::string duration_words(double seconds)
{
    char text[32];
    if (units(seconds, 1) >= 60) {
        return clock_words(seconds);
    }
    if (units(seconds, 1) >= 10) {
        std::snprintf(text, sizeof text, "%lld s", units(seconds, 1));
    } else if (units(seconds, 10) >= 1) {
        // E.g. 2.47 s is 24 tenths, so "2.4 s".
        const long long tenths = units(seconds, 10);
        std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    } else {
        // A positive stretch under a hundredth still reads 0.01 s (0.004 s gives 1); zero or
        // negative reads 0.00 s.
        const long long hundredths = seconds > 0 ? std::max(units(seconds, 100), 1LL) : 0;
        std::snprintf(text, sizeof text, "0.%02lld s", hundredths);
    }
    return text;
}

std::string shortfall_words(double kept_seconds, double whole_seconds, bool estimated)
{
    // A whole of 0 or less is taken as unknown.
    if (whole_seconds <= 0) {
        return play_words(kept_seconds) + " kept, the rest is lost";
    }
    // Seconds, or where both read the same, the whole is short or what is
    // there would read as nothing, tenths or hundredths.
    std::string kept;
    std::string whole;
    // Whole seconds are tried first, then tenths, then hundredths, which stay if nothing breaks.
    // 12.3 of 12.8: "0:12" twice, so tenths: "0:12.3 of 0:12.8". 0.04 of 5: seconds fail (whole
    // under ten), tenths fail (kept reads 0), so "0:00.04 of 0:05.00".
    for (const int digits : {0, 1, 2}) {
        kept = clock_with(kept_seconds, digits);
        whole = clock_with(whole_seconds, digits);
        const int scale = digits == 2 ? 100 : digits == 1 ? 10 : 1;
        const bool kept_shows = kept_seconds <= 0 || units(kept_seconds, scale) > 0;
        if (kept != whole && kept_shows && (digits > 0 || units(whole_seconds, 1) >= 10)) {
            break;
        }
    }
    return kept + " of " + (estimated ? "about " : "") + whole;
}

}  // namespace framelint
