/*
 * Builds test inputs byte by byte and runs the scanner over them. frame, frame_with_good_crc and
 * the ID3 helpers build MPEG frames and tags, and repeat, operator+ and text join them into
 * streams. options turns a switch string into scan_options through the real command-line parser.
 * scan_memory and scan_regular_file run the scan twice over the same bytes, first with
 * scan_printing for the state and then with scan_file for the clean flag and captured output, from
 * memory or from a temporary file.
 */
#include "support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/switches.hpp"
#include "mpeg/frame_info.hpp"
#include "cli/stream_report.hpp"
#include "scan/scan_file.hpp"

namespace framelint::test {

// A header that decode_header rejects (returns 0) throws, so every frame built here has a length
// from a real header. The four header bytes go first in big-endian order; when the decoded
// prot_bit is nonzero, the given CRC follows as two more bytes, and fill pads the frame to
// frame_length.
bytes frame(std::uint32_t header, std::uint8_t fill, std::uint16_t crc)
{
    frame_info info = blank_frame_info();
    if (decode_header(header, info) == 0) {
        throw std::invalid_argument("frame() needs a valid header");
    }
    bytes f = {static_cast<std::uint8_t>(header >> 24), static_cast<std::uint8_t>(header >> 16),
               static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
    if (info.prot_bit != 0) {
        f.push_back(static_cast<std::uint8_t>(crc >> 8));
        f.push_back(static_cast<std::uint8_t>(crc));
    }
    f.resize(static_cast<std::size_t>(info.frame_length), fill);
    return f;
}

// The frame is built with a zero CRC, and the CRC is then computed over everything after byte 6,
// which is frame_length - 6 bytes, and written over bytes 4 and 5. The header must therefore
// decode with the CRC bytes present.
bytes frame_with_good_crc(std::uint32_t header, std::uint8_t fill)
{
    bytes f = frame(header, fill, 0);
    frame_info info = blank_frame_info();
    decode_header(header, info);
    info.frame_data_length = info.frame_length - 6;
    frame_crc16(f.data() + 6, info);
    f[4] = static_cast<std::uint8_t>(info.correct_crc16_value >> 8);
    f[5] = static_cast<std::uint8_t>(info.correct_crc16_value);
    return f;
}

// A count of zero or less gives an empty stream.
bytes repeat(const bytes& piece, int times)
{
    bytes out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// a is taken by value, so the caller's left operand is left as it was; this makes chains such as f
// + f + g easy to write.
bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the characters only, with no terminating zero.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The tag is 10 + size bytes, all fill except the header: "ID3", version 4, no flags, and the size
// as four 7-bit groups. For example, size 200 gives 0, 0, 1, 72 (1·128 + 72); sizes of 2^28 or
// more lose their high bits.
bytes id3v2_tag(std::uint32_t size, std::uint8_t fill)
{
    bytes tag(10 + size, fill);
    const std::uint8_t header[10] = {'I', 'D', '3', 4, 0, 0,
                                     static_cast<std::uint8_t>((size >> 21) & 0x7F),
                                     static_cast<std::uint8_t>((size >> 14) & 0x7F),
                                     static_cast<std::uint8_t>((size >> 7) & 0x7F),
                                     static_cast<std::uint8_t>(size & 0x7F)};
    std::copy(std::begin(header), std::end(header), tag.begin());
    return tag;
}

// Fixed 128-byte layout: "TAG" at 0, title at 3 and artist at 33, each cut to 30 bytes with zeros
// after shorter text, track at 126 and genre at 127. Every other byte stays zero, including byte
// 125.
bytes id3v1_tag_bytes(const std::string& title, const std::string& artist, std::uint8_t track, std::uint8_t genre)
{
    bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, title.data(), std::min<std::size_t>(title.size(), 30));
    std::memcpy(tag.data() + 33, artist.data(), std::min<std::size_t>(artist.size(), 30));
    tag[126] = track;
    tag[127] = genre;
    return tag;
}

// Splits on single spaces, dropping the empty words that doubled spaces leave. The program name is
// put before the words and "file.mp3" after them, so the parser sees a full command line.
scan_options options(const std::string& switches)
{
    std::vector<std::string> words = {"framelint"};
    std::size_t at = 0;
    while (at < switches.size()) {
        const std::size_t end = switches.find(' ', at);
        const std::string word = switches.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!word.empty()) {
            words.push_back(word);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    words.emplace_back("file.mp3");
    // The pointers point into words, which outlives the parse call.
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    const auto parsed = cli::parse_command_line(static_cast<int>(argv.size()), argv.data());
    // Any outcome other than run, such as a rejected switch or a request for help, throws, so
    // callers always get options the program would run with.
    if (parsed.outcome != cli::parse_outcome::run) {
        throw std::invalid_argument("switches not accepted: " + switches);
    }
    return parsed.options;
}

// The first pass sits in its own scope: its text goes to strings that are thrown away, and only
// the state is kept.
scan_result scan_memory(const bytes& stream, const scan_options& opts, bool as_stdin)
{
    scan_result r;
    {
        std::string out;
        std::string err;
        io::output o(out);
        io::output e(err);
        io::byte_source in(std::span<const std::uint8_t>(stream.data(), stream.size()), as_stdin);
        r.state = scan_printing(in, opts, o, e);
    }
    io::output o(r.out);
    io::output e(r.err);
    // A new byte_source over the same span starts reading again from the first byte, so the second
    // pass sees the whole stream.
    io::byte_source in(std::span<const std::uint8_t>(stream.data(), stream.size()), as_stdin);
    r.clean = scan_file(in, "mem", opts, o, e);
    // The flushes are explicit because o and e are still alive when r is returned; without them
    // buffered text could miss r.out and r.err.
    o.flush();
    e.flush();
    return r;
}

scan_result scan_regular_file(const bytes& stream, const scan_options& opts)
{
    const std::string path = write_temp_file(stream);
    scan_result r;
    // Each pass opens its own descriptor with a fresh block_size buffer, so pass 1 reads from
    // offset 0 and not from where pass 0 stopped. Only pass 1's output is kept.
    for (int pass = 0; pass < 2; ++pass) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        std::string out;
        std::string err;
        {
            // The outputs are scoped to end before the descriptor is closed.
            io::output o(out);
            io::output e(err);
            std::vector<std::uint8_t> buffer(io::byte_source::block_size);
            io::byte_source in(fd, false, buffer);
            if (pass == 0) {
                r.state = scan_printing(in, opts, o, e);
            } else {
                r.clean = scan_file(in, "mem", opts, o, e);
            }
        }
        ::close(fd);
        if (pass == 1) {
            r.out = out;
            r.err = err;
        }
    }
    ::unlink(path.c_str());
    return r;
}

bytes read_file(const std::string& path)
{
    // A path that cannot be opened yields an empty byte vector instead of an error.
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string write_temp_file(const bytes& data, const std::string& name_hint)
{
    // mkstemp replaces the trailing XXXXXX in place and creates the file, so the name needs a
    // writable, zero-terminated buffer.
    std::string pattern = "/tmp/framelint-test-" + name_hint + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop goes on until all are written; zero or a
    // failure throws after closing the descriptor.
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put <= 0) {
            ::close(fd);
            throw std::runtime_error("write failed");
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
    // The caller owns the file and must remove it.
    return name.data();
}

// Joins the name onto the FRAMELINT_TEST_DATA directory with a slash.
std::string fixture(const std::string& name) { return std::string(FRAMELINT_TEST_DATA) + "/" + name; }

}  // namespace framelint::test
