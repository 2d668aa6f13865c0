// Streams made by liblzma's encoder decode byte-exact, with and without an end marker, for a range
// of lc, lp and pb; lc 8 / lp 4 / pb 4, which liblzma cannot make, comes from the packet encoder.

#include <gtest/gtest.h>

#include <string>

#include "tests/lzma/craft.h"
#include "tests/lzma/run_decoder.h"
#include "tests/lzma/sample_data.h"
#include "tools/lzma_alone.h"


namespace {

using lzma_test::run_decoder;

struct Case {
    const char* name;
    std::uint32_t lc, lp, pb;
    bool end_marker;
    bool text;
    std::size_t size;
};

class LiblzmaStreams : public testing::TestWithParam<Case> {};

TEST_P(LiblzmaStreams, DecodeByteExact) {
    const Case& c = GetParam();
    const auto data = c.text ? lzma_test::text_data(c.size) : lzma_test::binary_data(c.size);
    lzma_alone::Options options;
    options.lc = c.lc;
    options.lp = c.lp;
    options.pb = c.pb;
    options.end_marker = c.end_marker;
    options.preset = 6;
    options.dict_size = 1u << 20;
    std::vector<std::uint8_t> stream;
    std::string error;
    ASSERT_TRUE(lzma_alone::encode(data, options, stream, error)) << error;

    // One spare byte behind the image shows that nothing is written past image_size.
    const auto d = run_decoder(stream, data.size() + 1);
    ASSERT_EQ(d.header, HeaderResult::kAccepted);
    ASSERT_EQ(d.result, DecodeResult::kSuccess);
    EXPECT_EQ(lzma_test::head(d, data.size()), data);
    EXPECT_EQ(d.region.back(), 0xA5);
    // The decoder keeps a cursor of its own: the data area's stays behind the header.
    EXPECT_EQ(stream_pos, stream.data() + 13);
    EXPECT_EQ(stream_left, stream.size() - 13);
    EXPECT_EQ(image_size, data.size());
    EXPECT_EQ(lzma_properties.workspace, decoder_workspace);
    EXPECT_EQ(lzma_properties.lc, c.lc);
    EXPECT_EQ(lzma_properties.lp, c.lp);
    EXPECT_EQ(lzma_properties.pb, c.pb);
}

INSTANTIATE_TEST_SUITE_P(
    Properties, LiblzmaStreams,
    testing::Values(Case{"lc0_lp0_pb0", 0, 0, 0, false, false, 300000},
                    Case{"lc0_lp0_pb0_marker", 0, 0, 0, true, true, 100000},
                    Case{"lc1_lp2_pb2", 1, 2, 2, false, false, 300000},
                    Case{"lc1_lp2_pb2_marker", 1, 2, 2, true, false, 300000},
                    Case{"lc3_lp0_pb2", 3, 0, 2, false, true, 200000},
                    Case{"lc3_lp0_pb2_marker", 3, 0, 2, true, false, 200000},
                    Case{"lc0_lp4_pb4", 0, 4, 4, false, false, 200000},
                    Case{"lc4_lp0_pb4_marker", 4, 0, 4, true, true, 100000},
                    Case{"one_byte", 3, 0, 2, false, false, 1},
                    Case{"one_byte_marker", 3, 0, 2, true, false, 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A random packet program: literals, matches at every reachable distance, short reps and long reps
// with short and long lengths.
void random_packets(craft::PacketEncoder& enc, std::uint32_t seed, std::size_t packets, std::uint32_t max_len) {
    lzma_test::Lcg rng(seed);
    enc.literal(static_cast<std::uint8_t>(rng.next()));
    for (std::size_t i = 0; i < packets; ++i) {
        const auto have = static_cast<std::uint32_t>(enc.output().size());
        switch (rng.below(6)) {
        case 0:
        case 1: enc.literal(static_cast<std::uint8_t>(rng.next())); break;
        case 2: enc.match(rng.below(have) + 1, rng.below(max_len - 1) + 2); break;
        case 3: enc.short_rep(); break;
        default: enc.long_rep(rng.below(4), rng.below(max_len - 1) + 2); break;
        }
    }
}

TEST(CraftedStreams, Lc8Lp4Pb4DecodesWhatThePacketsSay) {
    for (bool marker : {false, true}) {
        craft::PacketEncoder enc(8, 4, 4);
        random_packets(enc, 5, 300, 273);
        if (marker) enc.end_marker();
        const std::vector<std::uint8_t> expected = enc.output();
        const auto stream = craft::stream(224, marker ? ~0ull : expected.size(), enc.finish());
        const auto d = run_decoder(stream, expected.size() + 1);
        ASSERT_EQ(d.header, HeaderResult::kAccepted);
        ASSERT_EQ(d.result, DecodeResult::kSuccess) << "marker " << marker;
        EXPECT_EQ(lzma_test::head(d, expected.size()), expected);
        EXPECT_EQ(d.region.back(), 0xA5);
        EXPECT_EQ(lzma_properties.lc, 8u);
        EXPECT_EQ(lzma_properties.lp, 4u);
        EXPECT_EQ(lzma_properties.pb, 4u);
    }
}

// The packet encoder against liblzma's decoder, wherever liblzma can decode (lc + lp <= 4): what the
// crafted edge cases rely on is then known to be the format itself.
struct CraftCase {
    std::uint32_t lc, lp, pb;
    bool end_marker;
};

class CraftAgainstLiblzma : public testing::TestWithParam<CraftCase> {};

TEST_P(CraftAgainstLiblzma, LiblzmaDecodesTheSameBytes) {
    const CraftCase& c = GetParam();
    craft::PacketEncoder enc(c.lc, c.lp, c.pb);
    random_packets(enc, 11 + c.lc + c.lp * 9 + c.pb * 45, 3000, 273);
    if (c.end_marker) enc.end_marker();
    const std::vector<std::uint8_t> expected = enc.output();
    const auto props = static_cast<std::uint8_t>((c.pb * 5 + c.lp) * 9 + c.lc);
    const auto stream = craft::stream(props, c.end_marker ? ~0ull : expected.size(), enc.finish());

    std::vector<std::uint8_t> got(expected.size() + 16);
    const auto produced = lzma_alone::decode(stream, got);
    ASSERT_TRUE(produced.has_value());
    got.resize(*produced);
    EXPECT_EQ(got, expected);

    // And ours, on the same stream.
    const auto d = run_decoder(stream, expected.size() + 1);
    ASSERT_EQ(d.result, DecodeResult::kSuccess);
    EXPECT_EQ(lzma_test::head(d, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Properties, CraftAgainstLiblzma,
                         testing::Values(CraftCase{0, 0, 0, false}, CraftCase{1, 2, 2, true},
                                         CraftCase{3, 0, 2, false}, CraftCase{4, 0, 4, true},
                                         CraftCase{0, 4, 1, false}));

}  // namespace
