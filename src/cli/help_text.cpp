/*
 * Prints framelint's two help texts to an io::output from fixed arrays of lines. show_usage writes
 * the classic text: the switch lines, then the long-option lines in the same column layout, then
 * three version lines. show_long_help writes the text for people first (what the program does,
 * common commands, the long options one a line), then the classic switch lines without their usage
 * line, then the same version lines. Each line goes through a "%s" format, so a percent sign in
 * the text would be printed as it is and never read as a directive.
 */
#include <span>
#include <string>

#include "cli/driver.hpp"
#include "version.hpp"

namespace framelint::cli {

namespace {

// The classic help text (-h, a bad switch, no file): a fixed layout that
// scripts may read, kept as it has always been.
constexpr const char* help_lines[] = {
    "\nusage: framelint [-e] [-p] [-v[v]] [-a] [-b[<byte_count>]] [-i] [-s[s]] [-h] [-] [file ...]\n",
    "     -q<number>        Determines the mininum <number> of contiguous frames\n",
    "                       that must be present for an error NOT to occur.\n",
    "                       Analyzing random data will find spurious MP3 headers,\n",
    "                       but finding <number> sequential headers are even\n",
    "                       harder to find.\n\n",
    "     -e                While id3v2 support is under development, this flag will\n",
    "                       allow you to have framelint record a frame error when\n",
    "                       a id3v2 tag is found.\n\n",
    "     -p                Shows just the essentials (what you get without the\n",
    "                       -v option) on a single line for easy parsing. The\n",
    "                       fields are separated by tabs, and the name/value pairs\n",
    "                       are separated by spaces.\n\n",
    "     -v[v]             Lists details about the mp3 in name -> value order.\n",
    "                       Adding an extra 'v' at the end gives details about\n",
    "                       each frame. Extremly verbose!\n\n",
    "     -a                Checks the mp3 from stem to stern (default).\n",
    "                       If any other flags are present, it will not be\n",
    "                       enabled, and will instead behave as though the\n",
    "                       '-b' switch is present.\n\n",
    "     -b[<byte_count>]  If a frame is not found by <byte_count> bytes,\n",
    "                       quit, and return an error. If byte_count\n",
    "                       is not specified, it will search until the\n",
    "                       first valid frame and quit.\n\n",
    "     -i                Check to see if there is a ID3 tag, and if so,\n",
    "                       display the info.\n\n",
    "     -s[s|f]           Sends the mp3 to stdout (for CGI applications).\n",
    "                       If an additional 's' is there, then no output is\n",
    "                       made, just errors are reported (super silent).\n",
    "                       With the 'f' used, only valid frames are sent\n",
    "                       to stdout ('f'ixing the mp3 is attempted). Also,\n",
    "                       it is important to note that the id3 tag will not\n",
    "                       be included in the 'f'ixed mp3. If you want it\n",
    "                       included, you have to include the '-i' option.\n\n",
    "     -c                Integrity check: also checks the CRC of every\n",
    "                       protected frame, the Xing/Info, VBRI and LAME tags\n",
    "                       (with the CRC of all audio bytes), junk at either\n",
    "                       end and a last frame cut short by a tag, and adds\n",
    "                       INTEGRITY to the summary.\n\n",
    "     -h                Print this text including the version.\n\n",
    "     -r, --recursive   Checks every .mp3, .mp2, .mp1, .mpa and .mpga file\n",
    "                       in the directories named and below them.\n\n",
};

// The classic text goes on with the long options, in its own layout.
constexpr const char* classic_long_lines[] = {
    "     --json            Writes one JSON object per stream (JSON Lines)\n",
    "                       instead of the summary, for other programs.\n\n",
    "     --summary[=all,offsets]\n",
    "                       One line per file that is not clean, its findings in\n",
    "                       plain words, and a tally; checks as -c does. =all:\n",
    "                       every file; =offsets: where each finding is.\n\n",
    "     --fix             Checks each file as -c does and repairs it in place:\n",
    "                       junk, damaged headers and cut frames are removed,\n",
    "                       the Xing/Info and LAME headers rebuilt for the\n",
    "                       frames kept. Tags are kept byte for byte. Clean\n",
    "                       files, damaged audio and files without frames are\n",
    "                       never rewritten. The original is kept as FILE.bak.\n",
    "                       Status 0 when every file is clean afterwards, 255\n",
    "                       when damage remains, 1 on errors. --fix - writes\n",
    "                       standard input, repaired, to standard output.\n\n",
    "     --no-backup       With --fix: keeps no FILE.bak of a repaired file.\n\n",
    "     --add-xing        With --fix: also gives a Layer III stream whose bit\n",
    "                       rate varies and that has no Xing or VBRI header\n",
    "                       (otherwise clean) a Xing header frame.\n\n",
    "     --keep-times      With --fix: a repaired file keeps its access and\n",
    "                       modification times.\n\n",
    "     --files-from FILE Also checks the files named in FILE, one a line\n",
    "                       (- reads the names from standard input).\n\n",
    "     --null            The names of --files-from end in a NUL byte\n",
    "                       instead of a newline (find -print0).\n\n",
    "     --db FILE         Checks each file as -c does against a record of its\n",
    "                       audio kept in FILE (SQLite, created when missing),\n",
    "                       and records it: audio changed while the file was\n",
    "                       not written is damage. Not with -s, -ss or -sf.\n\n",
    "     --jobs [N]        Checks N files at once (without N, as many as\n",
    "                       there are cores). The output is the same, in the\n",
    "                       same order. Not with -s, -ss, -sf or -.\n\n",
    "     --help            Prints this text on standard output.\n\n",
    "     --version         Prints the version.\n\n",
};
// The build fails if a line is added to or removed from either classic array without this total
// changing too, which keeps the line count of the layout that scripts read from changing
// unnoticed.
static_assert(std::size(help_lines) + std::size(classic_long_lines) == 76);

// --help, for people: what framelint is for and the three commands most need,
// then the long options one a line, then the classic switches.
constexpr const char* people_lines[] = {
    "framelint finds and repairs damaged MP3 files, and keeps a record that tells\n",
    "when a song's audio changes.\n",
    "\n",
    "  framelint --summary -r ~/Music      check a folder: a line for each damaged file\n",
    "  framelint --fix song.mp3            repair a file (the original stays as song.mp3.bak)\n",
    "  framelint --db ~/music.db --summary -r ~/Music\n",
    "                                      keep a record: later runs say which songs changed\n",
    "\n",
    "usage: framelint [options] FILE|FOLDER ...   (options first; -- ends them)\n",
    "\n",
    "Long options:\n",
    "  --summary[=all,offsets]  one line per damaged file: what is wrong, what to do\n",
    "  --fix                    repair damaged files in place (the original kept as FILE.bak)\n",
    "  --no-backup              with --fix: keep no FILE.bak\n",
    "  --keep-times             with --fix: keep a repaired file's access and modification times\n",
    "  --add-xing               with --fix: give a clean VBR file without one a Xing header\n",
    "  --restore-from DIR       with --fix: heal damaged files from copies of their audio under DIR\n",
    "  -r, --recursive          check the audio files in the folders named, and below\n",
    "  --db FILE                keep each file's audio hash in FILE; later runs report changed audio\n",
    "  --forget-missing         with --db: forget the recorded files that are gone from the\n",
    "                           folders named (nothing is checked)\n",
    "  --json                   one JSON object per file, for other programs\n",
    "  --files-from FILE        also check the files named in FILE (- for standard input)\n",
    "  --null                   the names in FILE end in a NUL byte, not a newline\n",
    "  --jobs [N]               check N files at once (without N: one per core)\n",
    "  --help                   this text\n",
    "  --version                the version\n",
    "\n",
    "More examples:\n",
    "  framelint --summary=all song.mp3    a line for the file even when it is clean\n",
    "  framelint --json -c -r ~/Music      for scripts: JSON Lines; status 0 if all are clean\n",
    "\n",
    "Classic switches (the frame-by-frame report; -h prints them alone):\n",
};

}  // namespace

namespace {

// Both help texts end with these three lines, so the version, homepage and author are printed the
// same way whichever text is asked for.
void print_version_lines(io::output& to)
{
    // Each value is turned into a std::string before printing so that %s gets a NUL-terminated
    // pointer, whatever type version.hpp gives it; the spaces before each newline belong to the
    // fixed layout.
    to.print("* VERSION:  %s   \n", std::string(version).c_str());
    to.print("* HOMEPAGE: %s   \n", std::string(homepage).c_str());
    to.print("* AUTHOR :  %s   \n", std::string(author).c_str());
}

}  // namespace

// Writes the classic text in its fixed order: all of help_lines, then all of classic_long_lines,
// then the version lines, with nothing added between them.
void show_usage(io::output& to)
{
    // The first entry begins with a newline, so the usage line is set off from anything already
    // written to the same output.
    for (const char* line : help_lines) {
        // The line is passed as an argument rather than as the format itself, so its text is never
        // read for conversion directives.
        to.print("%s", line);
    }
    // help_lines ends in a blank line, so the long options follow with the same spacing as between
    // the switches, and no separator is printed here.
    for (const char* line : classic_long_lines) {
        to.print("%s", line);
    }
    // The version lines close the text right after the last long option, "--version", whose entry
    // also ends in a blank line.
    print_version_lines(to);
}

// Writes the text for people: people_lines, then the classic switch lines, then the version lines.
// classic_long_lines is not printed here, because people_lines already lists the long options one
// a line.
void show_long_help(io::output& to)
{
    // people_lines ends with the "Classic switches" heading and no blank line after it, so the
    // switch lines printed next sit directly under that heading.
    for (const char* line : people_lines) {
        // As in show_usage, the line is an argument to "%s" and is never itself read as a format.
        to.print("%s", line);
    }
    // The classic switches without the usage line above them, which the
    // usage line here replaces.
    for (const char* line : std::span(help_lines).subspan(1)) {
        // subspan(1) starts at the second entry, so the first classic line printed here is the
        // "-q<number>" line, and the classic usage line at index 0 is left out.
        to.print("%s", line);
    }
    // The same three version lines as in show_usage end this text too, after the "-r, --recursive"
    // entry, the last line of help_lines.
    print_version_lines(to);
}

}  // namespace framelint::cli
