// Crafted streams for the decoder's edges: first packets that reach before the output, distances at
// the limit, end markers, the output limit, streams cut at and before the last byte taken.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/lzma/craft.h"
#include "tests/lzma/run_decoder.h"

namespace {

using lzma_test::run_decoder;
constexpr std::uint8_t kProps = 0x5D;    // lc 3, lp 0, pb 2
// Differs from every byte the cases decode to, so an untouched position can be told from a written
// one.
constexpr std::uint8_t kFill = 0xA5;

struct Case {
    const char* name;
    std::function<void(craft::PacketEncoder&)> packets;
    std::uint64_t size;          // the header's size; kAsDecoded: the bytes the packets produce
    DecodeResult result;
    std::string expected;        // what stands at the load region afterwards; the rest is untouched
};
// One below the all-ones value, which in an LZMA header means that the size is unknown; this
// marker is replaced before a header is built.
constexpr std::uint64_t kAsDecoded = ~0ull - 1;

class Crafted : public testing::TestWithParam<Case> {};

TEST_P(Crafted, DecodesAsTheFormatSays) {
    const Case& c = GetParam();
    // These parameters must agree with kProps, or the decoder would look up other probabilities
    // than the encoder used.
    craft::PacketEncoder enc(3, 0, 2);
    c.packets(enc);
    const std::uint64_t size = c.size == kAsDecoded ? enc.output().size() : c.size;
    const auto stream = craft::stream(kProps, size, enc.finish());
    // Larger than the longest expected string, 23 bytes, so each case leaves a tail to check for
    // stray writes.
    const std::size_t region = 64;
    const auto d = run_decoder(stream, region, kFill);
    ASSERT_EQ(d.header, HeaderResult::kAccepted);
    EXPECT_EQ(d.result, c.result);
    const std::string got(d.region.begin(), d.region.begin() + static_cast<std::ptrdiff_t>(c.expected.size()));
    EXPECT_EQ(got, c.expected);
    for (std::size_t i = c.expected.size(); i < region; ++i)
        ASSERT_EQ(d.region[i], kFill) << "byte " << i << " written beyond what was decoded";
}

void lit(craft::PacketEncoder& e, const std::string& s) {
    for (char ch : s) e.literal(static_cast<std::uint8_t>(ch));
}

// Cases with a fixed size need it to differ from what the packets produce. A size above the output
// keeps the decoder going until it meets the refused packet or the end marker; a smaller one stops
// it inside a packet or before the marker. The encoder's four rep distances start at 1, which is
// why any long rep after a single "A" repeats that letter.
INSTANTIATE_TEST_SUITE_P(
    Edges, Crafted,
    testing::Values(
        Case{"short_rep_first", [](auto& e) { e.short_rep(); }, 10, DecodeResult::kDataError, ""},
        Case{"match_first", [](auto& e) { e.match(1, 2); }, 10, DecodeResult::kDataError, ""},
        Case{"long_rep0_first", [](auto& e) { e.long_rep(0, 3); }, 10, DecodeResult::kDataError, ""},
        Case{"long_rep3_first", [](auto& e) { e.long_rep(3, 3); }, 10, DecodeResult::kDataError, ""},
        Case{"long_rep1_after_literal", [](auto& e) { lit(e, "A"); e.long_rep(1, 3); }, kAsDecoded,
             DecodeResult::kSuccess, "AAAA"},
        Case{"long_rep2_after_literal", [](auto& e) { lit(e, "A"); e.long_rep(2, 3); }, kAsDecoded,
             DecodeResult::kSuccess, "AAAA"},
        Case{"long_rep3_after_literal", [](auto& e) { lit(e, "A"); e.long_rep(3, 3); }, kAsDecoded,
             DecodeResult::kSuccess, "AAAA"},
        Case{"short_rep_after_literal", [](auto& e) { lit(e, "A"); e.short_rep(); }, kAsDecoded,
             DecodeResult::kSuccess, "AA"},
        Case{"overlapping_match", [](auto& e) { lit(e, "A"); e.match(1, 5); }, kAsDecoded,
             DecodeResult::kSuccess, "AAAAAA"},
        Case{"distance_equal_to_out_count", [](auto& e) { lit(e, "ABC"); e.match(3, 4); }, kAsDecoded,
             DecodeResult::kSuccess, "ABCABCA"},
        Case{"distance_one_more", [](auto& e) { lit(e, "ABC"); e.match(4, 4); }, 20, DecodeResult::kDataError,
             "ABC"},
        Case{"rep_rotation", [](auto& e) { lit(e, "ABCD"); e.match(4, 2); e.match(2, 2); e.long_rep(1, 2);
                                           // The two matches append AB twice and leave rep0 at 2
                                           // and rep1 at 4. The first long rep copies AB from
                                           // distance 4 and swaps the two; the second copies ABA
                                           // from distance 2, and the short rep adds B from that
                                           // same distance. Output with a wrong rotation would
                                           // differ in where it copies from.
                                           e.long_rep(1, 3); e.short_rep(); },
             kAsDecoded, DecodeResult::kSuccess, "ABCDABABABABAB"},
        Case{"end_marker_first", [](auto& e) { e.end_marker(); }, 100, DecodeResult::kSuccess, ""},
        Case{"end_marker_after_bytes", [](auto& e) { lit(e, "xyz"); e.end_marker(); }, 40, DecodeResult::kSuccess,
             "xyz"},
        Case{"end_marker_never_read_at_size", [](auto& e) { lit(e, "xyz"); e.end_marker(); }, 3,
             DecodeResult::kSuccess, "xyz"},
        Case{"match_cut_at_image_size", [](auto& e) { lit(e, "Q"); e.match(1, 200); }, 5, DecodeResult::kSuccess,
             "QQQQQ"},
        Case{"word_copy_cut_at_image_size", [](auto& e) { lit(e, "ABCDE"); e.match(5, 100); }, 23,
             DecodeResult::kSuccess, "ABCDEABCDEABCDEABCDEABC"},
        Case{"word_copy_of_exactly_four", [](auto& e) { lit(e, "WXYZ"); e.match(4, 4); lit(e, "!"); }, kAsDecoded,
             DecodeResult::kSuccess, "WXYZWXYZ!"},
        Case{"literal_cut_at_image_size", [](auto& e) { lit(e, "hello"); }, 2, DecodeResult::kSuccess, "he"},
        Case{"image_size_zero", [](auto& e) { lit(e, "abc"); }, 0, DecodeResult::kSuccess, ""},
        Case{"size_high_half_ignored", [](auto& e) { lit(e, "abcd"); }, 0x500000002ull, DecodeResult::kSuccess,
             "ab"},
        Case{"match_after_match_literal", [](auto& e) { lit(e, "abcabd"); e.match(3, 2); lit(e, "e");
                                                        // Both literals after a match are coded against the
                                                        // byte at rep0. The "e" meets "d" at distance 3 and
                                                        // differs only in the last bit; the "b" meets "e" at
                                                        // distance 4 and differs from the third-lowest bit
                                                        // on, so the switch to the plain tree is reached at
                                                        // two depths.
                                                        e.match(4, 3); lit(e, "b"); },
             kAsDecoded, DecodeResult::kSuccess, "abcabdabedabb"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The size is the caller's claim and is not compared with the data, which lets a test announce
// more or less than it supplies.
std::vector<std::uint8_t> header_plus(const std::vector<std::uint8_t>& data, std::uint64_t size) {
    return craft::stream(kProps, size, data);
}

TEST(CraftedStart, FiveStartBytesAreNeededAndTheFirstIsNeverTested) {
    // Four data bytes: rc_init fails even when there is nothing to decode.
    EXPECT_EQ(run_decoder(header_plus({0, 0, 0, 0}, 0), 8).result, DecodeResult::kDataError);
    // Five, with image_size 0: nothing decoded, the range still 0xFFFFFFFF, success.
    EXPECT_EQ(run_decoder(header_plus({0, 0, 0, 0, 0}, 0), 8).result, DecodeResult::kSuccess);
    // Start bytes that make code 0xFFFFFFFF are accepted too.
    EXPECT_EQ(run_decoder(header_plus({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0), 8).result, DecodeResult::kSuccess);
    // Five bytes and one byte to decode: the first normalisation that needs a byte fails.
    EXPECT_EQ(run_decoder(header_plus({0, 0, 0, 0, 0}, 1), 8).result, DecodeResult::kDataError);

    craft::PacketEncoder enc(3, 0, 2);
    lit(enc, "first byte ignored");
    enc.match(6, 6);
    auto data = enc.finish();
    ASSERT_EQ(data[0], 0);
    const std::string expected(enc.output().begin(), enc.output().end());
    // Only the first of the five start bytes changes. Shifting five bytes through a 32-bit code
    // drops that one, so the decoded text must stay the same.
    for (std::uint8_t first : {0x00, 0x01, 0x7F, 0xFF}) {
        data[0] = first;
        const auto d = run_decoder(header_plus(data, expected.size()), expected.size());
        EXPECT_EQ(d.result, DecodeResult::kSuccess) << int{first};
        EXPECT_EQ(std::string(d.region.begin(), d.region.end()), expected) << int{first};
    }
}

// Streams whose last bit leaves the range at 2^24 or more, and ones that leave it below: found by
// trying literal sequences, since which one a sequence gives is the arithmetic's business.
struct Ending {
    std::vector<std::uint8_t> data;
    std::string output;
    // Either the full data size or one less, the latter when the last coded bit caused a shift.
    std::size_t taken;
};

// Each seed gives 40 letters from a to g with four matches of 3 to 7 bytes among them. The first
// match comes after nine letters, so distance 5 is always within the output. The search is
// deterministic and returns the first seed with the wanted ending.
Ending find_ending(bool needs_one_more) {
    for (std::uint32_t seed = 1; seed < 1000; ++seed) {
        craft::PacketEncoder enc(3, 0, 2);
        std::uint32_t x = seed;
        for (int i = 0; i < 40; ++i) {
            // Unsigned arithmetic wraps at 2^32. The letters and lengths use the upper bits, as
            // the low bits of such a generator repeat after short periods.
            x = x * 1103515245u + 12345u;
            enc.literal(static_cast<std::uint8_t>('a' + (x >> 16) % 7));
            if (i % 9 == 8) enc.match(5, 3 + (x >> 20) % 5);
        }
        auto data = enc.finish();
        if (enc.needs_one_more() == needs_one_more)
            return {data, std::string(enc.output().begin(), enc.output().end()), enc.bytes_taken()};
    }
    // ASSERT macros return without a value and cannot be used in a function that returns an
    // Ending, so the failure is recorded and an empty result follows.
    ADD_FAILURE() << "no such stream found";
    return {};
}

TEST(CraftedCut, CutRightAfterTheLastByteTakenSucceedsWhenTheRangeIsWide) {
    const Ending e = find_ending(false);
    ASSERT_EQ(e.taken, e.data.size()) << "a wide range after the last bit takes every flushed byte";
    const auto d = run_decoder(header_plus(e.data, e.output.size()), e.output.size());
    EXPECT_EQ(d.result, DecodeResult::kSuccess);
    EXPECT_EQ(std::string(d.region.begin(), d.region.end()), e.output);
}

TEST(CraftedCut, ANarrowRangeAtTheEndNeedsOneMoreByteThatIsNeverRead) {
    Ending e = find_ending(true);
    ASSERT_EQ(e.taken + 1, e.data.size());
    // Drops the one flushed byte that the decoder's bit loop does not take, leaving the final
    // range check as the only thing that can fail.
    auto cut = std::vector<std::uint8_t>(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(e.taken));
    auto d = run_decoder(header_plus(cut, e.output.size()), e.output.size());
    EXPECT_EQ(d.result, DecodeResult::kDataError) << "the final check fails";
    EXPECT_EQ(std::string(d.region.begin(), d.region.end()), e.output) << "though every byte was written";
    for (std::uint8_t extra : {0x00, 0xFF}) {
        cut.push_back(extra);
        d = run_decoder(header_plus(cut, e.output.size()), e.output.size());
        EXPECT_EQ(d.result, DecodeResult::kSuccess) << int{extra};
        EXPECT_EQ(std::string(d.region.begin(), d.region.end()), e.output);
        // Restores the cut stream, so that the next round again adds exactly one byte.
        cut.pop_back();
    }
}

TEST(CraftedCut, DataCutEarlierIsADataErrorAndKeepsWhatWasDecoded) {
    for (bool narrow : {false, true}) {
        const Ending e = find_ending(narrow);
        // Cuts just before the last byte taken, near the middle, and one byte past the five start
        // bytes.
        for (std::size_t keep : {e.taken - 1, e.taken / 2, std::size_t{6}}) {
            const std::vector<std::uint8_t> cut(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(keep));
            const auto d = run_decoder(header_plus(cut, e.output.size()), e.output.size() + 8, kFill);
            EXPECT_EQ(d.result, DecodeResult::kDataError) << keep;
            std::size_t written = 0;
            // Measures how far the output agrees with the expected text. The text has only letters
            // from a to g, so a fill byte cannot be counted as decoded; from the first
            // disagreement on, everything must still be fill, including the 8 bytes of slack.
            while (written < e.output.size() && d.region[written] == static_cast<std::uint8_t>(e.output[written]))
                ++written;
            EXPECT_LT(written, e.output.size()) << keep;
            for (std::size_t i = written; i < d.region.size(); ++i)
                ASSERT_EQ(d.region[i], kFill) << "keep " << keep << ": byte " << i << " written after the error";
        }
    }
}

TEST(CraftedCut, CutInsideAnEndMarkerIsADataErrorEvenWithTheOutputComplete) {
    craft::PacketEncoder enc(3, 0, 2);
    lit(enc, "marker");
    // The size without a marker needs its own encoder, because finish() flushes and no packet can
    // follow it.
    const std::size_t before = enc.finish().size();
    craft::PacketEncoder with_marker(3, 0, 2);
    lit(with_marker, "marker");
    with_marker.end_marker();
    const auto data = with_marker.finish();
    // Ensures that the cut below falls in bytes that exist only because of the marker.
    ASSERT_GT(with_marker.bytes_taken(), before);
    // Removes the last byte the decoder takes, along with any flushed byte after it, so the marker
    // cannot be completed.
    const std::vector<std::uint8_t> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(with_marker.bytes_taken() - 1));
    // The size is larger than the output, so the loop goes on into the marker and runs out there.
    const auto d = run_decoder(header_plus(cut, 100), 100);
    EXPECT_EQ(d.result, DecodeResult::kDataError);
    EXPECT_EQ(std::string(d.region.begin(), d.region.begin() + 6), "marker");
}

}  // namespace
