/*
 * Reports on one scanned stream and prints what the scan meets along the way. scan_file runs
 * scan_printing, which hands a printing_sink to scan_stream, then passes the resulting state to
 * report_stream. report_stream gives each stream one report: the line for people when person is
 * given, otherwise a JSON line under json_lines, otherwise the summary followed by the ID3v1 step.
 * The sink sends warnings and findings to err, and notes to out, or to err when out carries
 * records.
 */
#include "cli/stream_report.hpp"

#include <algorithm>

#include "id3v1/id3v1_tag.hpp"
#include "report/dumps.hpp"
#include "report/integrity_findings.hpp"
#include "report/scan_messages.hpp"
#include "report/summary.hpp"
#include "scan/scan_file.hpp"

namespace framelint {
namespace {

// The file's line for people, from what the scan found.
void report_person(const io::byte_source& in, const scan_state& st, std::string_view file_label, person_run& person,
                   const repair_report* repair, io::output& out)
{
    person_record r;
    r.file_label = file_label;
    r.problems = &st.problems;
    r.bad_frames = st.counters.bad_frames;
    r.repair = repair;
    const std::optional<repair_outcome> outcome =
        repair != nullptr ? std::optional<repair_outcome>(repair->outcome) : std::nullopt;
    // The order of tests sets precedence: a read error beats any --fix outcome, and an outcome
    // beats bad frames, so a repaired file with 3 bad frames is reported as repaired. Any other
    // outcome falls through to damaged or clean by its bad frames.
    r.verdict = in.error() != 0                                   ? person_verdict::unreadable
                : outcome == repair_outcome::repaired            ? person_verdict::repaired
                : outcome == repair_outcome::playable_incomplete ? person_verdict::incomplete
                : outcome == repair_outcome::failed              ? person_verdict::not_written
                : outcome == repair_outcome::xing_added          ? person_verdict::xing_added
                : st.counters.bad_frames > 0                     ? person_verdict::damaged
                                                                 : person_verdict::clean;
    r.error = in.error();
    std::uint8_t last[1024];  // the stream's end, as far as the line's clues look
    std::size_t got = 0;
    if (r.verdict == person_verdict::damaged) {
        // Only a damaged file's line reads back the stream's tail: at most 1024 bytes, fewer for a
        // short stream, so 300 bytes read asks for 300.
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(st.counters.bytes_read, static_cast<std::int64_t>(sizeof last)));
        got = in.last_consumed(last, wanted);
    }
    r.clues.last_bytes = std::span<const std::uint8_t>(last, got);
    std::uint8_t first[4] = {};
    // With no good frame at all, the line also gets the file's opening bytes, reread from offset
    // 0; the span is as long as reread says it filled, up to four.
    if (r.verdict == person_verdict::damaged && !st.have_good_frame) {
        r.clues.first_bytes = std::span<const std::uint8_t>(first, in.reread(0, first));
        r.clues.file_label = file_label;
    }
    r.clues.stream_length = st.counters.bytes_read;
    r.clues.last_frame_length = st.have_good_frame ? st.last_good_frame.frame_length : 0;
    r.clues.play_seconds = st.counters.play_seconds;
    r.clues.bit_rate_varies = st.rates.low > 0 && st.rates.low != st.rates.high;
    r.layout = st.layout.complete ? &st.layout : nullptr;
    for (const problem& p : st.problems.kept) {
        if (p.kind == problem_kind::id3v2_tag) {
            // For example, a tag found at offset 0 with numbers[0] of 1000 ends at byte 1010. Only
            // the first such tag kept is used.
            r.clues.id3v2_end = p.offset + p.numbers[0] + 10;  // the tag's header is not in its size
            break;
        }
    }
    const std::string line = person.take_line(r, st.counters.bytes_read);
    out.write(line.data(), line.size());
}

}  // namespace

// Notes move to err when records_only holds, so nothing but records reaches standard output.
printing_sink::printing_sink(const scan_options& options, io::output& out, io::output& err)
    : err_(err), notes_(records_only(options) ? err : out), to_stdout_(options.to_stdout)
{
}

void printing_sink::message(scan_message what, std::int64_t first, std::int64_t second, std::int64_t third)
{
    // When standard output carries the stream, the note on a late first frame
    // must not land inside the audio.
    const bool note = what == scan_message::crc_passed || (what == scan_message::first_frame_late && !to_stdout_);
    print_scan_message(what, first, second, third, note ? notes_ : err_);
}

void printing_sink::finding(const problem& p) { print_finding(p, err_); }

void printing_sink::frame(const frame_info& frame, std::int64_t good_frames, std::int64_t bytes_read)
{
    dump_frame(frame, good_frames, bytes_read, notes_);
}

scan_state scan_printing(io::byte_source& in, const scan_options& options, io::output& out, io::output& err)
{
    printing_sink sink(options, out, err);
    return scan_stream(in, options, out, sink);
}

bool scan_file(io::byte_source& in, std::string_view file_label, const scan_options& options, io::output& out,
               io::output& err, person_run* person)
{
    scan_state st = scan_printing(in, options, out, err);
    return report_stream(st, in, file_label, options, out, nullptr, person);
}

bool report_stream(scan_state& st, const io::byte_source& in, std::string_view file_label,
                   const scan_options& options, io::output& out, const repair_report* repair, person_run* person)
{
    summary_facts facts;
    facts.good_frames = st.counters.good_frames;
    facts.bad_frames = st.counters.bad_frames;
    facts.bytes_read = st.counters.bytes_read;
    facts.bitrate_high = st.rates.high;
    facts.bitrate_low = st.rates.low;
    facts.bitrate_sum = st.rates.sum;
    facts.bitrate_frames = st.rates.frames;
    facts.play_seconds = st.counters.play_seconds;
    facts.have_good_frame = st.have_good_frame;
    facts.last_good_frame = &st.last_good_frame;
    facts.integrity = st.verdict;
    if (person != nullptr) {
        report_person(in, st, file_label, *person, repair, out);
    } else if (options.json_lines) {
        // The read error is added as never omitted, so the JSON line keeps it whatever else is
        // dropped from the problems.
        if (in.error() != 0) {
            // Reported on standard error by the file loop; kept here for the line.
            st.problems.add_never_omitted(problem{problem_kind::read_error, false, st.counters.bytes_read, {in.error(), 0, 0}});
        }
        id3v1_tag tag;
        if (options.id3_tag) {
            // The tag is looked for only under id3_tag, in the kept tail, with bytes_read as the
            // stream's length; otherwise the JSON line gets no tag.
            tag = find_id3v1(st.tail, static_cast<std::uint64_t>(st.counters.bytes_read));
        }
        report_json(stream_facts{facts, st.problems, options.id3_tag ? &tag : nullptr, options.integrity, repair,
                                 st.audio_sum, st.layout.complete ? &st.layout : nullptr},
                    file_label, out);
    } else {
        report_summary(facts, file_label, options, out);
        report_id3v1(options, st.tail, static_cast<std::uint64_t>(st.counters.bytes_read), out);
    }
    // A stream with no frames at all also counts as good here, since only bad frames decide.
    return st.counters.bad_frames <= 0;
}

}  // namespace framelint
