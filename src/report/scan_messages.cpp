/*
 * Prints each scanner message kind as fixed English text through io::output, filling in up to
 * three numbers from the caller. Which of first, second and third a kind reads, and which it
 * ignores, is set by its own case. Offsets appear twice, in hex and as a decimal byte, from the
 * same value.
 */
#include "report/scan_messages.hpp"

namespace framelint {
namespace {

// These only widen to the types %llx and %lld expect, so the variadic print reads each argument at
// its right size; a negative value through hex prints as its 64-bit two's-complement pattern.
unsigned long long hex(std::int64_t v) { return static_cast<unsigned long long>(v); }
long long dec(std::int64_t v) { return static_cast<long long>(v); }

}  // namespace

void print_scan_message(scan_message what, std::int64_t first, std::int64_t second, std::int64_t third,
                        io::output& to)
{
    switch (what) {
    case scan_message::id3v2_skipped: to.print("Possible ID3v2 frame found, skipping\n"); break;
    // The same text as the case above, after a leading newline.
    case scan_message::id3v2_skipped_after_junk: to.print("\nPossible ID3v2 frame found, skipping\n"); break;
    case scan_message::header_failed_strong:
        // first is the header word, narrowed to unsigned for %x; second is the offset where the
        // strong check failed.
        to.print("\nA possible header 0x%x passed the weak sieve, but failed the strong one at offset 0x%llx "
                 "(BYTE %lld).",
                 static_cast<unsigned>(first), hex(second), dec(second));
        break;
    case scan_message::frame_not_found:
        to.print("\nAn expected frame was not found. Expected it at offset 0x%llx (BYTE %lld), now at offset 0x%llx "
                 "(BYTE %lld).",
                 hex(first), dec(first), hex(second), dec(second));
        break;
    case scan_message::first_frame_late:
        // Both numbers print as plain decimals here, with no hex form.
        to.print("\nSomething happened at byte %lld. Next expected frame: %lld.\n", dec(first), dec(second));
        break;
    case scan_message::short_run:
        // first is the run length reached, second the length needed, third the offset.
        to.print("\nMininum contiguous number of frames wasn't reached. Got to %lld, needed %lld at offset 0x%llx "
                 "(BYTE %lld).",
                 dec(first), dec(second), hex(third), dec(third));
        break;
    case scan_message::last_frame_cut:
        to.print("\nThe last frame was cut short by the end of the stream. Expected it to end at offset 0x%llx "
                 "(BYTE %lld).",
                 hex(first), dec(first));
        break;
    case scan_message::frame_read_failed: to.print("File error while trying to read frame into memory.\n"); break;
    case scan_message::crc_passed: to.print("crc16 check passed.\n"); break;
    }
}

}  // namespace framelint
