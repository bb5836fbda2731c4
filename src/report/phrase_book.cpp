#include "report/phrase_book.hpp"

#include <cctype>

namespace framelint {

std::string count_of(std::int64_t n, std::string_view one, std::string_view many)
{
    // A change of -1 is one step, as +1 is.
    return std::to_string(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}

namespace {

// What each change means for a listener, by the name of its action.
struct repair_phrase {
    std::string_view action;
    std::string (*words)(const repair_done&);
};
constexpr repair_phrase repair_phrases[] = {
    {"stray_bytes_removed",
     [](const repair_done& d) {
         return count_of(d.count, "byte", "bytes") + " of junk or damaged audio removed" +
                (d.places > 1 ? " (in " + std::to_string(d.places) + " places)" : "");
     }},
    {"joined_tag_removed",
     [](const repair_done& d) {
         return d.count == 1 ? std::string("the second song's tag removed")
                             : "the later songs' " + std::to_string(d.count) + " tags removed";
     }},
    {"joined_vbr_frame_removed",
     [](const repair_done& d) {
         return d.count == 1 ? std::string("a leftover frame between the joined songs removed")
                             : std::to_string(d.count) + " leftover frames between the joined songs removed";
     }},
    // The tag's size ran into the audio (players skipped its start), or ended
    // inside the tag (players took part of it for sound).
    {"id3v2_size_corrected",
     [](const repair_done& d) {
         return std::string(d.from > d.to ? "the tag at the start no longer hides the beginning of the audio"
                                          : "the tag at the start no longer ends inside itself");
     }},
    {"vbr_header_rebuilt", [](const repair_done&) { return std::string("the length players show corrected"); }},
    {"vbri_replaced", [](const repair_done&) { return std::string("the length players show corrected"); }},
    {"xing_frame_added", [](const repair_done&) { return std::string("players can now show its length and seek in it"); }},
    {"lame_tag_rewritten", [](const repair_done&) { return std::string("the encoder's note in the file brought up to date"); }},
    {"lame_music_crc_dropped",
     [](const repair_done&) { return std::string("the encoder's note in the file brought up to date"); }},
    // The note keeps what the whole was: the line says what is missing already.
    {"lame_evidence_kept", [](const repair_done&) { return std::string(); }},
};

}  // namespace

std::string repair_in_words(const repair_done& done)
{
    for (const repair_phrase& p : repair_phrases) {
        if (p.action == done.action) {
            return p.words(done);
        }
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
