// Which copy heals a damaged file, and what the healed file is made of.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "restore/copy_choice.hpp"

namespace framelint::test {
namespace {

using restore::backup_copy;
using restore::copy_rule;
using restore::music_seal;
using restore::wanted_audio;

// The digests only need to differ: recorded is the one a wanted_audio may name, while other and
// third stand for unrelated audio.
constexpr audio_digest recorded{1, 1};
constexpr audio_digest other{2, 2};
constexpr audio_digest third{3, 3};
constexpr std::uint32_t layer3 = 0x1A0000;
constexpr std::uint32_t layer2 = 0x1C0000;
// The cases pass a seal with the same first value and a different second value, to show that the
// second one decides.
constexpr music_seal seal{40000, 0xBEEF};

// The defaults give a whole copy of 100 frames in layer3 with no seal, so each case spells out
// only what sets its copy apart.
backup_copy copy_of(audio_digest audio, bool whole = true, std::optional<music_seal> s = std::nullopt,
                    std::uint32_t format = layer3, std::int64_t frames = 100)
{
    backup_copy c;
    c.whole = whole;
    c.audio = audio;
    c.seal = s;
    c.format = format;
    c.frames = frames;
    return c;
}

TEST(Restore, ChoosesTheCopySomethingVouchesFor)
{
    // The three kinds differ in what can vouch for a copy: a recorded digest, a seal, or neither,
    // which leaves frame agreement. Each kind keeps 50 frames in layer3.
    const wanted_audio by_record{recorded, std::nullopt, layer3, 50};
    const wanted_audio by_seal{std::nullopt, seal, layer3, 50};
    const wanted_audio by_frames{std::nullopt, std::nullopt, layer3, 50};
    struct case_ {
        const char* what;
        wanted_audio wanted;
        std::vector<backup_copy> copies;
        std::vector<bool> agree;  // per copy, for the frames rule
        // The index into copies that is expected, or nullopt when no copy may be used.
        std::optional<std::size_t> chosen;
        bool disagree;
    };
    const std::vector<case_> cases = {
        {"the recorded audio, past a copy of other audio", by_record, {copy_of(other), copy_of(recorded)}, {true, true}, 1, false},
        {"a damaged copy of the recorded audio is never used", by_record, {copy_of(recorded, false)}, {true}, std::nullopt, false},
        {"a record wants its audio: frames that agree do not stand in", by_record, {copy_of(other)}, {true}, std::nullopt, false},
        {"the copy that passes the file's music CRC", by_seal,
         {copy_of(other, true, music_seal{40000, 0x1234}), copy_of(third, true, seal)}, {true, true}, 1, false},
        {"two copies pass the CRC with different audio", by_seal,
         {copy_of(other, true, seal), copy_of(third, true, seal)}, {true, true}, std::nullopt, true},
        {"frames that agree, the same audio twice", by_frames, {copy_of(other), copy_of(other)}, {true, true}, 0, false},
        {"frames that agree, different audio, nothing vouches", by_frames, {copy_of(other), copy_of(third)}, {true, true}, std::nullopt, true},
        {"only the copy whose frames agree", by_frames, {copy_of(other), copy_of(third)}, {false, true}, 1, false},
        {"not the count the file's header gives the whole", wanted_audio{std::nullopt, std::nullopt, layer3, 50, 120},
         {copy_of(other), copy_of(third, true, std::nullopt, layer3, 119)}, {true, true}, 1, false},
        {"another format, or fewer frames than the file kept", by_frames,
         {copy_of(other, true, std::nullopt, layer2), copy_of(third, true, std::nullopt, layer3, 49)}, {true, true},
         std::nullopt, false},
    };
    for (const case_& c : cases) {
        std::vector<std::size_t> asked;
        // Records each copy index it is asked about, so the check below can prove that the frames
        // rule was not consulted when a digest or seal is given.
        const auto agrees = [&](std::size_t i) {
            asked.push_back(i);
            return static_cast<bool>(c.agree[i]);
        };
        const restore::copy_choice got = restore::choose_copy(c.wanted, c.copies, agrees);
        EXPECT_EQ(got.copy, c.chosen) << c.what;
        EXPECT_EQ(got.copies_disagree, c.disagree) << c.what;
        if (c.wanted.recorded || c.wanted.seal) {
            EXPECT_TRUE(asked.empty()) << c.what << ": frames compared where something vouches";
        }
    }
    // An empty callable is passed here: with a seal given it must not be called, and the rule
    // reported must be copy_rule::music_crc.
    EXPECT_EQ(restore::choose_copy(by_seal, std::vector{copy_of(other, true, seal)}, {}).rule, copy_rule::music_crc);
}

TEST(Restore, RunsAreFoundInOrder)
{
    const std::vector<std::uint8_t> audio = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    using runs = std::vector<std::vector<std::uint8_t>>;
    // Runs must appear in audio in order without sharing bytes: {1,2,3} at 0..3 and then {7,8} at
    // 6..8 pass, while {3,4} would reuse byte 3 and {4,0,6} matches nowhere.
    EXPECT_TRUE(restore::runs_found_in_order(runs{{1, 2, 3}, {7, 8}}, audio));
    EXPECT_FALSE(restore::runs_found_in_order(runs{{7, 8}, {1, 2, 3}}, audio));  // out of order
    EXPECT_FALSE(restore::runs_found_in_order(runs{{1, 2, 3}, {3, 4}}, audio));  // overlapping
    EXPECT_FALSE(restore::runs_found_in_order(runs{{4, 0, 6}}, audio));         // a byte changed
}

TEST(Restore, TheHealedFileKeepsItsTagsAroundTheCopysAudio)
{
    // The file has an ID3v2 tag over bytes 0..500, one audio run at 700..3000, and APEv2 then
    // ID3v1 tags ending at 9228; bytes 500..700 belong to neither.
    stream_layout file;
    file.complete = true;
    file.tags = {{tag_format::id3v2, tag_place::leading, {0, 500}, 500, false},
                 {tag_format::apev2, tag_place::trailing, {9000, 9100}, 9100, false},
                 {tag_format::id3v1, tag_place::trailing, {9100, 9228}, 9228, false}};
    file.runs = {{{700, 3000}, 5, 5760, 0xFFFB9064u, 2583}};  // junk before it: dropped
    file.stream_end = 9228;
    backup_copy copy = copy_of(recorded);
    // The copy's audio lies at 128..8128 and its own VBR frame at 128..545: 417 bytes, as long as
    // the file's frame at 700..1117.
    copy.audio_bytes = {128, 8128};
    copy.vbr_frame = byte_range{128, 545};

    const auto healed = restore::healed_pieces(file, std::nullopt, copy, false);
    ASSERT_TRUE(healed);
    // Expected order: the leading tag, the copy's whole audio, then the two trailing tags in file
    // order; the file's own run and the junk before it are left out.
    const std::vector<restore::healed_piece> want = {
        {false, {0, 500}}, {true, {128, 8128}}, {false, {9000, 9100}}, {false, {9100, 9228}}};
    ASSERT_EQ(healed->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*healed)[i].from_copy, want[i].from_copy) << i;
        EXPECT_EQ((*healed)[i].bytes, want[i].bytes) << i;
    }
    // The file's own VBR header frame, before the copy's frames after its own.
    const auto own = restore::healed_pieces(file, byte_range{700, 1117}, copy, true);
    ASSERT_TRUE(own);
    EXPECT_EQ((*own)[1].bytes, (byte_range{700, 1117}));
    EXPECT_FALSE((*own)[1].from_copy);
    EXPECT_EQ((*own)[2].bytes, (byte_range{545, 8128}));

    // Tags that cannot be told from the rest: nothing is healed.
    stream_layout inner = file;
    // An ID3v2 tag inside the audio at 2000..2100 means no pieces are returned.
    inner.tags.push_back({tag_format::id3v2, tag_place::inner, {2000, 2100}, 2100, false});
    EXPECT_FALSE(restore::healed_pieces(inner, std::nullopt, copy, false));
    stream_layout wrong_size = file;
    // A declared end of 900 that disagrees with the tag's range end of 500 also gives no result.
    wrong_size.tags[0].declared_end = 900;
    EXPECT_FALSE(restore::healed_pieces(wrong_size, std::nullopt, copy, false));
    stream_layout unmapped = file;
    // A layout that is not marked complete gives no result either.
    unmapped.complete = false;
    EXPECT_FALSE(restore::healed_pieces(unmapped, std::nullopt, copy, false));
}

}  // namespace
}  // namespace framelint::test
