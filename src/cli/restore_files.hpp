#pragma once
// --fix --restore-from DIR: a damaged file gets back its audio from a copy
// under DIR, chosen by what vouches for it, and keeps its own tags as they
// are now. The folders are only read: each is looked at once per run, at the
// first file that needs a copy.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "io/output.hpp"
#include "io/rewrite.hpp"
#include "options/scan_options.hpp"
#include "report/json_report.hpp"
#include "scan/scan_state.hpp"

namespace framelint::cli {

struct recorded_audio;

// The backup folders of this run; false (after saying why on err) when one
// is no folder that can be read.
bool use_backups(const std::vector<std::string>& folders, io::output& err);
bool backups_given();
// Whether a file (links followed) lies under a backup folder, which is only read.
bool inside_backups(const std::string& target);

// What became of a file that needed a copy.
struct heal_outcome {
    bool done = false;
    repair_report report;          // done: restored, with the copy and the rule
    std::string refused;           // not done: why, in words
    audio_digest audio;            // done: the healed file's audio
    std::int64_t frames = 0;
};

// What the rewrite of a healed file is handed, beside its pieces.
struct heal_target {
    const std::string& path;  // the file itself (links followed)
    int fd;                   // open on it, as checked
    const struct stat& seen;  // fstat before it was read
    std::optional<std::uint64_t> digest;  // its content before it was read
    std::function<void(io::rewrite_step)> at_step;  // the test aids that act between the steps of a rewrite
    bool leased = false;  // a lease on the file is held: another program's open for writing breaks it
};

// Heals the file st was scanned from out of a copy under the backup folders,
// when one is good: written as --fix writes (a backup, atomic, attributes
// kept), after the healed file passes the check with the copy's audio.
heal_outcome heal_from_backups(const heal_target& file, const scan_state& st,
                               const std::optional<recorded_audio>& recorded, const scan_options& options);

}  // namespace framelint::cli
