#pragma once
// The phrase book: what a person reads about a repair, the record and the
// advice that goes with them, said one way wherever it appears (--summary,
// --fix, --db). The words tell what was done and what it means for listening;
// the names of the format's headers and checksums stay in --summary=offsets
// and --json.

#include <cstdint>
#include <string>
#include <string_view>

namespace framelint {

// "1 file", "3 files", "-1 step": a count with its noun in the right number.
std::string count_of(std::int64_t n, std::string_view one, std::string_view many);

// One change a repair made, as the driver hands it over: the action's
// machine-readable name (as --json gives it) and its numbers.
struct repair_done {
    std::string_view action;
    std::int64_t count = 0;   // bytes, tags or frames, as the action says
    std::int64_t places = 0;  // stray bytes: in how many stretches
    std::int64_t from = 0;    // a size or count before
    std::int64_t to = 0;      // ... and after
};

// One repair in a person's words, e.g. "the length players show corrected";
// empty for a change that makes no difference to a listener.
std::string repair_in_words(const repair_done& done);

// What a repair line adds after the joined songs' tags were removed, when the
// original is kept.
inline constexpr std::string_view kept_in_backup = " (kept in the .bak)";

// A folder a walk could not open, from the system's reason: "cannot open this
// folder: permission denied".
std::string unopened_folder_words(std::string_view why);

// A recorded file that is gone (--db), and how to stop hearing of it:
// "missing since 2026-03-01 (deleted or moved out of the folders checked); to
// forget it: framelint --db music.db --forget-missing Music".
std::string missing_words(std::string_view since, std::string_view forget_command);

// What --forget-missing did under one folder: "2 missing files forgotten".
std::string forgotten_words(std::int64_t count);

}  // namespace framelint
