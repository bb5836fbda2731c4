#include "report/phrase_book.hpp"

#include <cctype>

namespace framelint {

std::string count_of(std::int64_t n, std::string_view one, std::string_view many)
{
    // A change of -1 is one step, as +1 is.
    return std::to_string(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}

std::string repair_in_words(const repair_action& a)
{
    switch (a.kind) {
    case repair_action_kind::stray_bytes_removed:
        return count_of(a.count, "byte", "bytes") + " of junk or damaged audio removed" +
               (a.places > 1 ? " (in " + std::to_string(a.places) + " places)" : "");
    case repair_action_kind::joined_tag_removed:
        return a.count == 1 ? "the second song's tag removed"
                            : "the later songs' " + std::to_string(a.count) + " tags removed";
    case repair_action_kind::joined_vbr_frame_removed:
        return a.count == 1 ? "a leftover frame between the joined songs removed"
                            : std::to_string(a.count) + " leftover frames between the joined songs removed";
    case repair_action_kind::id3v2_size_corrected:
        // The tag's size ran into the audio (players skipped its start), or
        // ended inside the tag (players took part of it for sound).
        return a.from > a.to ? "the tag at the start no longer hides the beginning of the audio"
                             : "the tag at the start no longer ends inside itself";
    case repair_action_kind::vbr_header_rebuilt:
    case repair_action_kind::vbri_replaced:
        return "the length players show corrected";
    case repair_action_kind::xing_frame_added:
        return "players can now show its length and seek in it";
    case repair_action_kind::lame_tag_rewritten:
    case repair_action_kind::lame_music_crc_dropped:
        return "the encoder's note in the file brought up to date";
    case repair_action_kind::lame_evidence_kept:
        return "";  // the note keeps what the whole was: the line says what is missing already
    }
    return "";
}

std::string unopened_folder_words(std::string_view why)
{
    std::string words = "cannot open this folder: " + std::string(why);
    const std::size_t reason = words.size() - why.size();
    if (reason < words.size()) {
        words[reason] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[reason])));
    }
    if (why == "Too many open files") {
        // Folders nested deeper than the limit on open files allows.
        words += " (nested too deep for the limit; ulimit -n raises it)";
    }
    return words;
}

std::string missing_words(std::string_view since, std::string_view forget_command)
{
    return "missing since " + std::string(since) + " (deleted or moved out of the folders checked); to forget it: " +
           std::string(forget_command);
}

std::string forgotten_words(std::int64_t count)
{
    return count == 0 ? "no missing file to forget" : count_of(count, "missing file", "missing files") + " forgotten";
}

}  // namespace framelint
