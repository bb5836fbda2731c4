#pragma once
// The phrase book: what a person reads about a repair, the record and the
// advice that goes with them, said one way wherever it appears (--summary,
// --fix, --db). The words tell what was done and what it means for listening;
// the names of the format's headers and checksums stay in --summary=offsets
// and --json.

#include <cstdint>
#include <string>
#include <string_view>

#include "repair/repair_plan.hpp"

namespace framelint {

// "1 file", "3 files", "-1 step": a count with its noun in the right number.
std::string count_of(std::int64_t n, std::string_view one, std::string_view many);

// One repair in a person's words, e.g. "the length players show corrected";
// empty for a change that makes no difference to a listener.
std::string repair_in_words(const repair_action& action);

// What a repair line adds after the joined songs' tags were removed, when the
// original is kept.
inline constexpr std::string_view kept_in_backup = ", kept in the .bak";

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
