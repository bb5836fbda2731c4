/*
 * Turns a scanner's problem records and stream facts into sentences a person reads. plain_words
 * switches on the problem's kind and reads p.offset and p.numbers, whose meaning differs by kind,
 * taking extra facts (tail bytes, tag end, play time, last frame length) from stream_clues.
 * plain_words_many gives the counted form for the kinds that list it and an empty string for the
 * rest. plain_offset moves the position back to the header's start for kinds the scanner notes
 * just past it. The helpers in the unnamed namespaces are local to this file.
 */
#include "report/plain_words.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "mpeg/frame_info.hpp"
#include "report/play_clock.hpp"

namespace framelint {
namespace {

std::string num(std::int64_t v) { return std::to_string(v); }

// "1 byte", "2 bytes".
std::string count_of(std::int64_t n, std::string_view one, std::string_view many)
{
    // Only exactly 1 takes the singular, so 0 and -1 read "0 bytes" and "-1 steps", unlike the
    // phrase book's count_of; the gain sentences pass negative step counts through here.
    return num(n) + " " + std::string(n == 1 ? one : many);
}

// The byte count found runs to where the last frame should end, which a cut
// file does not reach: it is what the frames take, not the file's size.
std::string counts_differ(std::string_view header, std::int64_t stored, std::int64_t found, bool bytes)
{
    // For example, counts_differ("Xing", 500, 480, false) gives "Xing header says 500 frames, the
    // file has 480".
    return std::string(header) + " header says " + num(stored) + (bytes ? " bytes, the frames take " : " frames, the file has ") +
           num(found);
}

const char* version_words(const frame_info& f)
{
    // The flags are tried in order MPEG-1, MPEG-2, MPEG-2.5, and the first nonzero one names the
    // version.
    return f.mpv_1 != 0 ? "MPEG-1" : f.mpv_2 != 0 ? "MPEG-2" : f.mpv_25 != 0 ? "MPEG-2.5" : "an unknown MPEG version";
}

const char* layer_words(const frame_info& f)
{
    return f.l1 != 0 ? "Layer I" : f.l2 != 0 ? "Layer II" : f.l3 != 0 ? "Layer III" : "an unknown layer";
}

const char* channel_words(const frame_info& f) { return f.single_channel != 0 ? "mono" : "two channels"; }

// What changed between two frames' formats, e.g. "44100 Hz to 22050 Hz".
std::string format_change(std::int64_t from_word, std::int64_t to_word)
{
    frame_info from = blank_frame_info();
    frame_info to = blank_frame_info();
    // If either header word fails to decode (decode_header gives 0), no details are offered, only
    // the plain phrase.
    if (decode_header(static_cast<std::uint32_t>(from_word), from) == 0 ||
        decode_header(static_cast<std::uint32_t>(to_word), to) == 0) {
        return "the format changes between frames";
    }
    std::string changes;
    // Each field that differs adds "a to b", joined by commas; for example, a change of only the
    // sample rate gives "the format changes between frames (44100 Hz to 22050 Hz)".
    const auto add = [&](const std::string& a, const std::string& b) {
        if (a != b) {
            changes += (changes.empty() ? "" : ", ") + a + " to " + b;
        }
    };
    add(version_words(from), version_words(to));
    add(layer_words(from), layer_words(to));
    add(num(from.sample_freq) + " Hz", num(to.sample_freq) + " Hz");
    add(channel_words(from), channel_words(to));
    // When none of the four compared fields differs, the phrase stands without parentheses.
    return changes.empty() ? "the format changes between frames" : "the format changes between frames (" + changes + ")";
}

// The checks run in order: the metadata-file test, then a tag that reaches past the stream, then
// the bytes after the tag, then the file's tail as a whole.
std::string no_audio(const stream_clues& clues)
{
    if (is_apple_double(clues.file_label, clues.first_bytes)) {
        return "not audio: a macOS metadata file";
    }
    std::string looks;
    if (clues.id3v2_end > 0 && clues.stream_length < clues.id3v2_end) {
        // The ID3v2 size finding says where the file ends; this adds what that means.
        return "no MPEG audio";
    }
    // Past the previous return, stream_length is at least id3v2_end, so after is never negative.
    if (clues.id3v2_end > 0) {
        // What follows the tag, as far as the last bytes reach.
        const std::int64_t after = clues.stream_length - clues.id3v2_end;
        // last_bytes holds the file's tail, so only the part lying after the tag is looked at:
        // with a stream of 1000 bytes, a tag ending at 990 and 64 tail bytes, after is 10 and the
        // last 10 bytes are read.
        const std::size_t seen = std::min(clues.last_bytes.size(), static_cast<std::size_t>(after));
        looks = what_it_looks_like(clues.last_bytes.last(seen), after);
        // Nothing but the tag, or the tag followed only by zeros, is described as the tag alone.
        if (looks == "an empty file" || looks == "only zero bytes" || after <= 0) {
            looks = "only an ID3v2 tag";
        }
    } else {
        looks = what_it_looks_like(clues.last_bytes, clues.stream_length);
    }
    return looks.empty() ? "no MPEG audio" : "no MPEG audio (" + looks + ")";
}

std::string cut_last_frame(const problem& p, const stream_clues& clues)
{
    // numbers[0] minus the offset is taken as the bytes missing, and the frame's length less that
    // as the bytes present: a 417-byte frame with 117 missing gives "ends 300 bytes into its last
    // frame".
    const std::int64_t missing = p.numbers[0] - p.offset;
    const std::int64_t into = clues.last_frame_length - missing;
    if (clues.last_frame_length > 0 && into > 0) {
        return "ends " + count_of(into, "byte", "bytes") + " into its last frame";
    }
    // Used when the last frame's length is unknown (0) or no byte of it remains.
    return "its last frame is cut short (" + count_of(missing, "byte", "bytes") + " missing)";
}

// One step of global gain is 1.5 dB.
std::string decibels(std::int64_t steps)
{
    // The sign is built apart from the digits so that integer division and remainder work on the
    // magnitude: -3 steps gives -45 tenths, which reads "-4.5 dB"; 0 steps gives "0.0 dB" with no
    // sign.
    const std::int64_t tenths = steps * 15;
    const std::int64_t size = tenths < 0 ? -tenths : tenths;
    return std::string(tenths < 0 ? "-" : tenths > 0 ? "+" : "") + num(size / 10) + "." + num(size % 10) + " dB";
}

std::string gain_words(std::int64_t left, std::int64_t right)
{
    const std::string tail = " after encoding; the audio is otherwise what the encoder wrote";
    // Equal changes on both channels are said once; otherwise each side gets its own count and
    // decibels.
    if (left == right) {
        return "the gain was changed by " + count_of(left, "step", "steps") + " (" + decibels(left) + ")" + tail;
    }
    return "the gain was changed by " + count_of(left, "step", "steps") + " (" + decibels(left) + ") on the left and " +
           count_of(right, "step", "steps") + " (" + decibels(right) + ") on the right" + tail;
}

// A change made and undone (or changed again) by mp3gain: the gains the first
// change held at the top (or bottom) of their range, the second moved.
std::string gain_twice_words(std::int64_t left, std::int64_t right, std::int64_t held)
{
    std::string words = "the gain was changed more than once after encoding";
    // A net change of zero on both sides reads ", and back" instead of a total.
    if (left != 0 || right != 0) {
        words += left == right ? ", by " + count_of(left, "step", "steps") + " (" + decibels(left) + ") in all"
                               : ", by " + count_of(left, "step", "steps") + " (" + decibels(left) + ") on the left and " +
                                     count_of(right, "step", "steps") + " (" + decibels(right) + ") on the right in all";
    } else {
        words += ", and back";
    }
    // The sign of held picks "quieter" or "louder" and the step count uses its magnitude: held -2
    // gives "2 steps (-3.0 dB) quieter".
    const std::int64_t size = held < 0 ? -held : held;
    return words + "; some short stretches, held at the limit of the gain by one change, are " +
           count_of(size, "step", "steps") + " (" + decibels(held) + ") " + (held < 0 ? "quieter" : "louder") +
           " than the encoder wrote them; the rest of the audio is what it wrote";
}

bool contains_folded(std::string_view text, std::string_view word)
{
    // std::search with a comparison that folds both characters to lower case, so "<HTML" matches
    // "<html".
    const auto hit = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return hit != text.end();
}

}  // namespace

bool is_apple_double(std::string_view file_label, std::span<const std::uint8_t> first_bytes)
{
    // Only the name after the last slash must start with "._", and the first four bytes must match
    // the fixed signature; fewer than four bytes never match.
    const std::size_t slash = file_label.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? file_label : file_label.substr(slash + 1);
    return name.starts_with("._") && first_bytes.size() >= 4 && first_bytes[0] == 0x00 && first_bytes[1] == 0x05 &&
           first_bytes[2] == 0x16 && first_bytes[3] == 0x07;
}

std::string what_it_looks_like(std::span<const std::uint8_t> bytes, std::int64_t stream_length)
{
    // An empty stream is named before the empty sample is checked, so a zero-length file gets
    // words even though no bytes were seen.
    if (stream_length == 0) {
        return "an empty file";
    }
    if (bytes.empty()) {
        return "";
    }
    std::size_t zeros = 0;
    std::size_t texty = 0;
    for (const std::uint8_t b : bytes) {
        // Every byte counts toward at most one of zeros or texty, since 0 is not text-like.
        zeros += b == 0 ? 1 : 0;
        // Printable ASCII, white space, and the bytes of UTF-8 letters.
        texty += (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t' || b >= 0x80 ? 1 : 0;
    }
    // All-zero bytes mean the whole file only when the sample is the whole stream; otherwise just
    // its end is known.
    if (zeros == bytes.size()) {
        // Only what was seen is known: the bytes before it may be anything.
        return static_cast<std::int64_t>(bytes.size()) == stream_length ? "only zero bytes" : "zero bytes at its end";
    }
    // Text is nearly all printable; a few stray bytes are allowed for odd encodings.
    if (texty * 100 < bytes.size() * 97) {
        // The bar is 97 percent: with 64 bytes, 63 text-like bytes pass and 62 do not (6200 is
        // below 6208); below it nothing is claimed.
        return "";
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // HTML markers are looked for before falling back to plain text.
    if (contains_folded(text, "</html") || contains_folded(text, "<html") || contains_folded(text, "<!doctype html") ||
        contains_folded(text, "</body")) {
        return "an HTML page?";
    }
    return "a text file?";
}

std::string date_words(std::int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[32] = "an unknown date";
    // localtime_r uses the local time zone; if it fails, the buffer keeps "an unknown date", and
    // the ten characters of a date fit the 32-byte buffer.
    if (localtime_r(&t, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    }
    return text;
}

std::string lost_audio_words(std::int64_t recorded_at, std::int64_t kept_ms, std::int64_t whole_ms)
{
    // Milliseconds become seconds for shortfall_words, whose third argument here is false where
    // music_missing passes bit_rate_varies.
    const std::string shortfall =
        shortfall_words(static_cast<double>(kept_ms) / 1000, static_cast<double>(whole_ms) / 1000, false);
    return "audio is missing (" + shortfall + ") since --fix made it playable on " + date_words(recorded_at) +
           "; the file itself no longer shows it: replace it if you can";
}

std::int64_t plain_offset(const problem& p)
{
    switch (p.kind) {
    // The scanner notes these where it stands, just past the four header bytes.
    case problem_kind::frame_not_found:
    case problem_kind::header_rejected:
    case problem_kind::first_frame_late:
        // Stepping back four bytes lands on the header's start; the clamp keeps a finding at the
        // very start from going below zero.
        return std::max<std::int64_t>(p.offset - 4, 0);
    default:
        return p.offset;
    }
}

// The .bak keeps the original only when backup_kept; otherwise --db or a copy is named as the only
// record.
std::string unseen_loss_words(bool backup_kept)
{
    return std::string("later checks will not be able to tell that audio is missing: ") +
           (backup_kept ? "the .bak keeps the original" : "only --db or a copy of the original keeps that");
}

namespace {

// The music the LAME tag declares, as play time: the frames found play
// clues.play_seconds over their bytes, and the rest is taken to play alike.
std::string music_missing(const problem& p, const stream_clues& clues)
{
    // Both lengths run from the offset: with 200 s played over 4,000,000 bytes found and 5,000,000
    // declared, the whole is taken as 250 s.
    const std::int64_t found = p.numbers[1] - p.offset;
    const std::int64_t declared = p.numbers[0] - p.offset;
    // Without a play time, with no bytes found or with nothing missing, there is nothing to say in
    // play time.
    if (clues.play_seconds <= 0 || found <= 0 || declared <= found) {
        return "";
    }
    const double whole = clues.play_seconds * static_cast<double>(declared) / static_cast<double>(found);
    const std::string words = shortfall_words(clues.play_seconds, whole, clues.bit_rate_varies);
    // Only when the words carry no " of " or the clock shows both times alike, and the times also
    // agree to the hundredth of a second, is the play time dropped.
    if (words.find(" of ") == std::string::npos || clock_words(clues.play_seconds) == clock_words(whole)) {
        if (static_cast<std::int64_t>(clues.play_seconds * 100) == static_cast<std::int64_t>(whole * 100)) {
            return "";  // too little missing to say in play time
        }
    }
    // The open parenthesis is closed by the music_length case of plain_words, which adds the byte
    // count inside it.
    return "incomplete: " + words + " (";
}

}  // namespace

std::string plain_words(const problem& p, const stream_clues& clues)
{
    const std::int64_t first = p.numbers[0];
    const std::int64_t second = p.numbers[1];
    // No default: a kind added without words is a compiler warning here, and the
    // test over every kind fails.
    switch (p.kind) {
    case problem_kind::frame_not_found: return "a frame out of place";
    case problem_kind::first_frame_late:
        // The same four-byte step back as plain_offset, so the count ends where the header starts.
        return "the first frame comes after " + count_of(std::max<std::int64_t>(p.offset - 4, 0), "byte", "bytes");
    case problem_kind::header_rejected: return "a damaged frame header";
    case problem_kind::last_frame_cut: return cut_last_frame(p, clues);
    case problem_kind::frame_read_error:
        // numbers[1] bytes of the numbers[0] the frame needs were read.
        return "a frame could not be read whole (" + num(second) + " of " + count_of(first, "byte", "bytes") + ")";
    case problem_kind::id3v2_tag: return "an ID3v2 tag (" + count_of(first, "byte", "bytes") + ")";
    case problem_kind::short_run:
        return "a run of " + count_of(first, "good frame", "good frames") + ", fewer than the " + num(second) +
               " asked for";
    // The first number holds the system error number, turned to its text by strerror.
    case problem_kind::read_error: return std::string("read error: ") + std::strerror(static_cast<int>(first));
    case problem_kind::frame_crc_mismatch: return "a frame's CRC does not match its contents";
    case problem_kind::reserved_emphasis: return "a frame header with the reserved emphasis value";
    case problem_kind::no_frames: return no_audio(clues);
    case problem_kind::leading_junk: return "junk before the first frame (" + count_of(first, "byte", "bytes") + ")";
    case problem_kind::trailing_junk: return "junk after the last frame (" + count_of(first, "byte", "bytes") + ")";
    case problem_kind::last_frame_cut_by_tag:
        // The first number is where the frame should end and the second where the tag begins.
        return "its last frame is cut short by a tag (" + count_of(first - second, "byte", "bytes") + " missing)";
    case problem_kind::xing_frame_count: return counts_differ("Xing", first, second, false);
    case problem_kind::xing_byte_count: return counts_differ("Xing", first, second, true);
    case problem_kind::vbri_frame_count: return counts_differ("VBRI", first, second, false);
    case problem_kind::vbri_byte_count: return counts_differ("VBRI", first, second, true);
    case problem_kind::lame_tag_crc: return "the LAME tag is damaged (its CRC does not match)";
    case problem_kind::music_crc_mismatch:
        return "the audio is not what the encoder wrote (its music CRC does not match)";
    case problem_kind::music_length:
        // An empty result from music_missing means the shortfall is too small for play time, so
        // only the byte count is given.
        if (const std::string incomplete = music_missing(p, clues); !incomplete.empty()) {
            return incomplete + "ends " + count_of(first - second, "byte", "bytes") +
                   " before the music the LAME tag declares)";
        }
        return "ends " + count_of(first - second, "byte", "bytes") + " before the music the LAME tag declares";
    case problem_kind::format_switch: return format_change(first, second);
    case problem_kind::id3v2_size:
        return second > 0 ? "an ID3v2 tag's size runs " + count_of(second, "byte", "bytes") + " over the audio"
                          : "the file ends inside its ID3v2 tag, " + count_of(first - clues.stream_length, "byte", "bytes") +
                                " before the tag's size says it ends";
    case problem_kind::vbr_without_header:
        return "the bit rate varies (" + num(first) + " to " + num(second) +
               " kbit/s) with no Xing or VBRI header, so players may show a wrong length";
    case problem_kind::joined_streams: {
        // The second number is the tag's format, as the stream's map numbers them.
        static constexpr std::string_view tag_names[] = {"an ID3v2 tag", "an ID3v1 tag", "an APEv2 tag",
                                                         "a Lyrics3 tag"};
        // A number outside the four names falls back to the ID3v2 tag.
        const std::string_view tag = second >= 0 && second < 4 ? tag_names[second] : tag_names[0];
        return "two files joined (" + std::string(tag) + " of " + count_of(first, "byte", "bytes") +
               " between runs of frames)";
    }
    case problem_kind::free_format: return "free-format frames, whose lengths go unchecked";
    case problem_kind::id3v2_size_short: return "an ID3v2 tag's size stops inside the tag";
    case problem_kind::apev2_footer: return "an APEv2 tag's footer is damaged";
    case problem_kind::music_ends_early:
        return "frames go on " + count_of(second - first, "byte", "bytes") + " past the music the LAME tag declares";
    case problem_kind::gain_changed: return gain_words(first, second);
    case problem_kind::gain_changed_twice: return gain_twice_words(first, second, p.numbers[2]);
    case problem_kind::lame_tag_edited:
        return "the LAME tag was edited after encoding; the audio is still what the encoder wrote";
    case problem_kind::lame_tag_rewritten:
        return "the LAME tag was rewritten after encoding (a part split off, or a header rebuilt by a tool); its "
               "frame counts agree with the file, its music CRC no longer applies";
    case problem_kind::mono_stereo_switch: return "the stream switches between mono and two channels";
    case problem_kind::audio_changed:
        return "the audio changed since " + date_words(first) +
               " while no program wrote the file: restore it from a backup";
    case problem_kind::audio_rewritten:
        return "a program rewrote the audio since " + date_words(first) + " (re-encoded, gain applied or repaired)";
    case problem_kind::file_missing: return "missing since " + date_words(first);
    case problem_kind::audio_lost: return lost_audio_words(first, second, p.numbers[2]);
    }
    // Reached only when kind holds a value outside the enumerators, since every named kind returns
    // above.
    return "a problem of an unknown kind";
}

// Counted forms for kinds that can be summed over a file; every other kind gives an empty string.
std::string plain_words_many(problem_kind kind, std::int64_t count)
{
    const std::string n = num(count);
    switch (kind) {
    case problem_kind::frame_not_found: return n + " frames out of place";
    case problem_kind::header_rejected: return n + " damaged frame headers";
    case problem_kind::frame_crc_mismatch: return n + " frames whose CRC does not match their contents";
    case problem_kind::reserved_emphasis: return n + " frame headers with the reserved emphasis value";
    case problem_kind::short_run: return n + " runs of good frames shorter than asked for";
    // This kind counts times the format changes, not items, so the number sits inside the
    // sentence.
    case problem_kind::format_switch: return "the format changes " + n + " times between frames";
    case problem_kind::frame_read_error: return n + " frames that could not be read whole";
    case problem_kind::joined_streams: return n + " joins of two files (tags between runs of frames)";
    default: break;
    }
    return "";
}

}  // namespace framelint
