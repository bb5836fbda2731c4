#pragma once
// The driver's side of one stream: the sink that prints what the scan meets as
// the classic report does, and the report on the stream once it is scanned
// (the summary, the JSON line or the line for people, and the ID3v1 step).

#include <string_view>

#include "io/byte_source.hpp"
#include "io/output.hpp"
#include "options/scan_options.hpp"
#include "report/json_report.hpp"
#include "report/person_report.hpp"
#include "scan/scan_sink.hpp"
#include "scan/scan_state.hpp"

namespace framelint {

// Prints the scan's messages, findings and frame dumps as they come: warnings
// and findings to err, the notes meant for standard output to out, or to err
// where standard output carries records (JSON Lines, the lines for people),
// which nothing else may break into.
class printing_sink final : public scan_sink {
public:
    printing_sink(const scan_options& options, io::output& out, io::output& err);
    void message(scan_message what, std::int64_t first, std::int64_t second, std::int64_t third) override;
    void finding(const problem& p) override;
    void frame(const frame_info& frame, std::int64_t good_frames, std::int64_t bytes_read) override;

private:
    io::output& err_;
    io::output& notes_;
    bool to_stdout_;
};

// The scan of one stream, its messages printed by a printing_sink.
scan_state scan_printing(io::byte_source& in, const scan_options& options, io::output& out, io::output& err);

// The summary (or the JSON line, with what --fix did when repair is given) and
// the ID3v1 step of a stream scanned by scan_stream. True when no frame was bad.
// person: under --summary, the run's report for people, which gets the file's
// line (saying what --fix did, when repair is given).
bool report_stream(scan_state& st, const io::byte_source& in, std::string_view file_label,
                   const scan_options& options, io::output& out, const repair_report* repair = nullptr,
                   person_run* person = nullptr);

// The scan, then the summary and the ID3v1 step. True when no frame was bad.
// person: under --summary, the run's report for people, which gets the file's line.
bool scan_file(io::byte_source& in, std::string_view file_label, const scan_options& options, io::output& out,
               io::output& err, person_run* person = nullptr);

}  // namespace framelint
