#include "cli/restore_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "cli/record_hook.hpp"
#include "io/aligned_block.hpp"
#include "io/byte_source.hpp"
#include "io/rewrite.hpp"
#include "report/person_report.hpp"
#include "report/plain_words.hpp"
#include "restore/copy_choice.hpp"
#include "scan/scan_file.hpp"
#include "scan/scan_sink.hpp"

namespace framelint::cli {
namespace {

// The run's backup folders, as named, and what was found under them.
struct backup_index {
    std::vector<std::string> folders;
    std::vector<std::string> resolved;  // the folders with links followed, each ending in '/'
    bool looked = false;
    std::vector<restore::backup_copy> copies;
};
backup_index backups;

// A backup is only read, and reading it should not even change its access
// times: O_NOATIME, where the file is the user's own or the user is root.
int open_quietly(int dir_fd, const char* name, int flags)
{
    int fd = ::openat(dir_fd, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = ::openat(dir_fd, name, flags);
    }
    return fd;
}

// A file read through fd checked as -c checks it, its audio hashed; nothing
// said. read_failed: the file could not be read to its end.
scan_state checked(int fd, bool& read_failed)
{
    scan_options check;
    check.integrity = true;
    check.check_all = true;
    check.hash_audio = true;
    check.fix_in_place = true;  // the problems are kept, and the frames hashed as the record hashes them
    std::string ignored_out;
    io::output out(ignored_out);
    silent_sink quiet;
    const io::aligned_block buffer(io::byte_source::block_size);
    io::byte_source in(fd, false, buffer.bytes(), INT64_MAX);
    scan_state st = scan_stream(in, check, out, quiet);
    read_failed = read_failed || in.error() != 0;
    return st;
}

// One file under a backup folder, as the check finds it.
restore::backup_copy look_at_copy(int fd, const struct stat& st, std::string path)
{
    restore::backup_copy copy;
    copy.path = std::move(path);
    copy.device = st.st_dev;
    copy.inode = st.st_ino;
    bool read_failed = false;
    const scan_state s = checked(fd, read_failed);
    const stream_layout& layout = s.layout;
    bool joined = !layout.runs.empty();
    for (std::size_t i = 1; i < layout.runs.size(); ++i) {
        joined = joined && layout.runs[i].bytes.begin == layout.runs[i - 1].bytes.end;
    }
    const bool inner_tag = std::any_of(layout.tags.begin(), layout.tags.end(),
                                       [](const tag_range& t) { return t.place == tag_place::inner; });
    copy.whole = !read_failed && s.counters.bad_frames == 0 && layout.complete && joined && !inner_tag &&
                 s.audio_sum.has_value();
    if (!copy.whole) {
        return copy;
    }
    copy.format = restore::format_of(layout);
    copy.frames = s.audio.frames();
    copy.audio = *s.audio_sum;
    copy.audio_bytes = {layout.runs.front().bytes.begin, layout.runs.back().bytes.end};
    copy.vbr_frame = restore::vbr_frame_of(layout);
    if (s.verdict == integrity_verdict::music_crc && s.integrity.lame) {
        copy.seal = restore::music_seal{s.integrity.lame->music_length, s.integrity.lame->music_crc};
    }
    return copy;
}

// Every file under the folder open at dir_fd (named path), in name order.
void look_under(int dir_fd, const std::string& path, std::vector<restore::backup_copy>& copies)
{
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string& name : names) {
        // No link is followed: what lies under the folder is the backup.
        const int fd = open_quietly(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (fd < 0) {
            continue;
        }
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
        } else if (S_ISDIR(st.st_mode)) {
            look_under(fd, prefix + name, copies);
        } else {
            if (S_ISREG(st.st_mode)) {
                copies.push_back(look_at_copy(fd, st, prefix + name));
            }
            ::close(fd);
        }
    }
    ::closedir(dir);
}

void look_once()
{
    if (backups.looked) {
        return;
    }
    backups.looked = true;
    for (const std::string& folder : backups.folders) {
        const int fd = open_quietly(AT_FDCWD, folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        if (fd >= 0) {
            look_under(fd, folder, backups.copies);
        }
    }
}

// "/backup", "/a and /b", "/a, /b and /c".
std::string folders_named()
{
    std::string text;
    const std::vector<std::string>& f = backups.folders;
    for (std::size_t i = 0; i < f.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == f.size() ? " and " : ", ") + f[i];
    }
    return text;
}

// Up to n bytes of fd from at; nothing when the read fails.
std::optional<std::vector<std::uint8_t>> read_at(int fd, std::int64_t at, std::int64_t n)
{
    return io::read_at(fd, at, static_cast<std::size_t>(n));
}

int open_copy(const std::string& path)
{
    return open_quietly(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// The file's whole runs of audio frames (its VBR header frame left out), read
// once for every copy they are compared with; nothing when a read failed.
// samples: only the first and the last frame of each run.
std::optional<std::vector<std::vector<std::uint8_t>>> runs_of(int fd, const stream_layout& layout,
                                                              std::optional<byte_range> vbr_frame,
                                                              bool samples = false)
{
    // A run that junk follows may end in the frame the junk began inside: its
    // last frame is left out of the comparison.
    const auto followed_by_junk = [&](const frame_run& r) {
        const std::int64_t end = r.bytes.end;
        return end != layout.stream_end &&
               std::none_of(layout.runs.begin(), layout.runs.end(), [&](const frame_run& o) { return o.bytes.begin == end; }) &&
               std::none_of(layout.tags.begin(), layout.tags.end(), [&](const tag_range& t) { return t.bytes.begin == end; });
    };
    std::vector<std::vector<std::uint8_t>> runs;
    for (const frame_run& r : layout.runs) {
        const std::int64_t begin = vbr_frame && vbr_frame->begin == r.bytes.begin ? vbr_frame->end : r.bytes.begin;
        const std::int64_t end = followed_by_junk(r) ? r.last_frame : r.bytes.end;
        if (end <= begin) {
            continue;
        }
        if (samples) {
            const auto header = read_at(fd, begin, 4);
            const std::int64_t first_length =
                header && header->size() == 4
                    ? restore::frame_length_of(static_cast<std::uint32_t>((*header)[0]) << 24 | (*header)[1] << 16 |
                                               (*header)[2] << 8 | (*header)[3])
                    : 0;
            if (first_length <= 0 || begin + first_length > end) {
                return std::nullopt;
            }
            std::vector<byte_range> frames{{begin, begin + first_length}};
            if (end == r.bytes.end && r.last_frame > begin) {
                frames.push_back({r.last_frame, r.bytes.end});
            }
            for (const byte_range& f : frames) {
                auto bytes = read_at(fd, f.begin, f.size());
                if (!bytes || static_cast<std::int64_t>(bytes->size()) != f.size()) {
                    return std::nullopt;
                }
                runs.push_back(std::move(*bytes));
            }
            continue;
        }
        auto bytes = read_at(fd, begin, end - begin);
        if (!bytes || static_cast<std::int64_t>(bytes->size()) != end - begin) {
            return std::nullopt;
        }
        runs.push_back(std::move(*bytes));
    }
    return runs;
}

// The file's first audio frame (after its VBR header frame), where nothing
// but tags comes before it: a copy of the same audio opens with the same
// frame, which a few hundred bytes of each copy tell before any is read whole.
std::optional<std::vector<std::uint8_t>> opening_frame(int fd, const stream_layout& layout,
                                                       std::optional<byte_range> vbr_frame)
{
    if (layout.runs.empty()) {
        return std::nullopt;
    }
    std::int64_t tags_end = 0;
    for (const tag_range& t : layout.tags) {
        tags_end = t.place == tag_place::leading ? std::max(tags_end, t.bytes.end) : tags_end;
    }
    const frame_run& first = layout.runs.front();
    const std::int64_t begin = vbr_frame && vbr_frame->begin == first.bytes.begin ? vbr_frame->end : first.bytes.begin;
    const auto header = read_at(fd, begin, 4);
    if (first.bytes.begin != tags_end || begin >= first.bytes.end || !header || header->size() != 4) {
        return std::nullopt;
    }
    const std::int64_t length = restore::frame_length_of(static_cast<std::uint32_t>((*header)[0]) << 24 |
                                                         (*header)[1] << 16 | (*header)[2] << 8 | (*header)[3]);
    if (length <= 0 || begin + length > first.bytes.end) {
        return std::nullopt;
    }
    return read_at(fd, begin, length);
}

// Whether a copy's first audio frame is the one given.
bool copy_opens_with(const restore::backup_copy& copy, const std::vector<std::uint8_t>& frame)
{
    const int fd = open_copy(copy.path);
    if (fd < 0) {
        return false;
    }
    const std::int64_t begin = copy.vbr_frame ? copy.vbr_frame->end : copy.audio_bytes.begin;
    const auto bytes = read_at(fd, begin, static_cast<std::int64_t>(frame.size()));
    ::close(fd);
    return bytes && *bytes == frame;
}

// Whether a copy's audio holds the file's whole runs, in order.
bool copy_agrees(const restore::backup_copy& copy, const std::vector<std::vector<std::uint8_t>>& runs)
{
    const int fd = open_copy(copy.path);
    if (fd < 0) {
        return false;
    }
    const std::int64_t begin = copy.vbr_frame ? copy.vbr_frame->end : copy.audio_bytes.begin;
    const auto audio = read_at(fd, begin, copy.audio_bytes.end - begin);
    ::close(fd);
    return audio && static_cast<std::int64_t>(audio->size()) == copy.audio_bytes.end - begin &&
           restore::runs_found_in_order(runs, *audio);
}

// What the file itself says of the audio it should hold.
restore::wanted_audio wanted_of(const scan_state& st, const std::optional<recorded_audio>& recorded,
                                std::optional<byte_range> vbr_frame)
{
    restore::wanted_audio w;
    if (recorded) {
        w.recorded = recorded->hash;
    }
    const std::optional<lame_tag>& lame = st.integrity.lame;
    const bool lame_intact = lame && !lame->unknown_encoder && lame->tag_crc_matches();
    if (lame_intact && vbr_frame) {
        w.seal = restore::music_seal{lame->music_length, lame->music_crc};
    }
    w.format = restore::format_of(st.layout);
    for (const frame_run& r : st.layout.runs) {
        w.frames_kept += r.frames;
    }
    w.frames_kept -= vbr_frame ? 1 : 0;
    const bool header_intact = std::none_of(st.problems.kept.begin(), st.problems.kept.end(), [](const problem& p) {
        return p.kind == problem_kind::lame_tag_crc;
    });
    if (vbr_frame && header_intact && st.integrity.counts && st.integrity.counts->frames) {
        w.frames_whole = *st.integrity.counts->frames;
    }
    return w;
}

std::string restored_words(restore::copy_rule rule, const std::optional<recorded_audio>& recorded)
{
    switch (rule) {
    case restore::copy_rule::record: return "the audio as recorded on " + date_words(recorded->recorded_at);
    case restore::copy_rule::music_crc: return "the audio its encoder's checksum vouches for";
    case restore::copy_rule::frames: return "the audio its undamaged frames agree with";
    }
    return "";
}

}  // namespace

bool use_backups(const std::vector<std::string>& folders, io::output& err)
{
    for (const std::string& folder : folders) {
        const int fd = open_quietly(AT_FDCWD, folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        if (fd < 0) {
            err.print("framelint: --restore-from %s: %s\n", printable_name(folder).c_str(), std::strerror(errno));
            return false;
        }
        ::close(fd);
    }
    backups = backup_index{folders, {}, false, {}};
    for (const std::string& folder : folders) {
        const std::string real = io::resolve_links(folder);
        if (!real.empty()) {
            backups.resolved.push_back(real.ends_with('/') ? real : real + "/");
        }
    }
    return true;
}

bool backups_given() { return !backups.folders.empty(); }

bool inside_backups(const std::string& target)
{
    return std::any_of(backups.resolved.begin(), backups.resolved.end(),
                       [&](const std::string& folder) { return target.starts_with(folder); });
}

heal_outcome heal_from_backups(const heal_target& file, const scan_state& st,
                               const std::optional<recorded_audio>& recorded, const scan_options& options)
{
    heal_outcome out;
    out.refused = "no good copy of its audio under " + folders_named();
    look_once();
    // The file never stands as its own copy (a backup folder inside the collection).
    std::vector<restore::backup_copy> copies = backups.copies;
    for (restore::backup_copy& c : copies) {
        if (c.device == file.seen.st_dev && c.inode == file.seen.st_ino) {
            c.whole = false;
        }
    }
    const std::optional<byte_range> own_vbr = restore::vbr_frame_of(st.layout);
    const restore::wanted_audio wanted = wanted_of(st, recorded, own_vbr);
    // Read when first asked: most copies are told apart by their first frame.
    std::optional<std::optional<std::vector<std::uint8_t>>> opening;
    std::optional<std::optional<std::vector<std::vector<std::uint8_t>>>> runs;
    const auto agrees = [&](std::size_t i) {
        if (!opening) {
            opening = opening_frame(file.fd, st.layout, own_vbr);
        }
        if (*opening && !copy_opens_with(copies[i], **opening)) {
            return false;
        }
        if (!runs) {
            runs = runs_of(file.fd, st.layout, own_vbr);
        }
        return *runs && copy_agrees(copies[i], **runs);
    };
    const restore::copy_choice choice = restore::choose_copy(wanted, copies, agrees);
    if (choice.copies_disagree) {
        out.refused = "copies of its audio under " + folders_named() + " disagree, and nothing vouches for one";
        return out;
    }
    if (!choice.copy) {
        return out;
    }
    const restore::backup_copy& copy = copies[*choice.copy];
    if (choice.rule == restore::copy_rule::music_crc) {
        // The encoder's checksum vouches for the audio as encoded: a gain
        // change made since (mp3gain) changed every frame, and is not undone.
        // The first and last frame of each of the file's runs must be the copy's.
        const auto samples = runs_of(file.fd, st.layout, own_vbr, true);
        if (!samples || !copy_agrees(copy, *samples)) {
            out.refused += ": the copy its encoder's checksum vouches for differs from the file's frames (a gain "
                           "changed since?)";
            return out;
        }
    }
    const int copy_fd = open_copy(copy.path);
    struct stat copy_now {};
    if (copy_fd < 0 || ::fstat(copy_fd, &copy_now) != 0 || copy_now.st_ino != copy.inode) {
        if (copy_fd >= 0) {
            ::close(copy_fd);
        }
        return out;
    }
    // The healed file must hold the copy's audio (the recorded audio, where
    // the record chose it), and pass the check.
    std::optional<audio_digest> healed_audio;
    std::int64_t healed_frames = 0;
    const auto vet = [&](int fd) -> std::string {
        bool read_failed = ::lseek(fd, 0, SEEK_SET) != 0;
        const scan_state h = checked(fd, read_failed);
        if (read_failed || h.counters.bad_frames != 0 || !h.audio_sum || *h.audio_sum != copy.audio) {
            return "the healed file would not hold the copy's audio whole";
        }
        healed_audio = h.audio_sum;
        healed_frames = h.audio.frames();
        return "";
    };
    // The file's own VBR header frame first, where it is intact (a LAME tag's
    // edited gain stays as it was edited); the copy's where the file's is
    // damaged or does not describe the copy's frames.
    const bool own_vbr_intact =
        own_vbr && std::none_of(st.problems.kept.begin(), st.problems.kept.end(), [](const problem& p) {
            return p.kind == problem_kind::lame_tag_crc;
        });
    io::rewrite_outcome done;
    for (const bool keep_own : {true, false}) {
        if (keep_own && !own_vbr_intact) {
            continue;
        }
        const auto healed = restore::healed_pieces(st.layout, own_vbr, copy, keep_own);
        if (!healed) {
            continue;
        }
        std::vector<io::rewrite_piece> pieces;
        for (const restore::healed_piece& p : *healed) {
            pieces.push_back(io::rewrite_piece{true, p.bytes.begin, p.bytes.end, {}, p.from_copy ? copy_fd : -1});
        }
        done = io::rewrite_file(file.path, file.fd, file.seen, pieces, !options.no_backup, vet, file.at_step,
                                io::rewrite_care{options.keep_times, file.digest, file.leased});
        if (done.done || !done.vetoed) {
            break;
        }
    }
    ::close(copy_fd);
    if (!done.done) {
        if (!done.failure.empty() && !done.vetoed) {
            out.refused = "not restored from " + copy.path + ": " + done.failure;
        }
        return out;
    }
    out.done = true;
    out.refused.clear();
    out.audio = *healed_audio;
    out.frames = healed_frames;
    out.report.outcome = repair_outcome::restored;
    out.report.backup = done.backup;
    out.report.restored_from = copy.path;
    out.report.restored_by = std::string(restore::rule_name(choice.rule));
    out.report.restored_words = restored_words(choice.rule, recorded);
    return out;
}

}  // namespace framelint::cli
