// The 13-byte header, the properties split and the probability workspace.

#include <gtest/gtest.h>

#include <vector>

#include "boot/data_area.h"
#include "lzma/lzma.h"
#include "tools/lzma_alone.h"

namespace {

// No accepted properties byte can split into this value (lc is at most 8, lp and pb at most 4), so
// a field that still holds it was not stored.
constexpr std::uint32_t kUnset = 0xDEADBEEF;

// Owns the bytes that stream_pos points into, so it has to stay alive until the last use of the
// cursor. Constructing it also resets the outputs of the header reader to kUnset.
struct Cursor {
    std::vector<std::uint8_t> stream;
    // The member is initialised before the body runs, so data() is taken from the vector that
    // keeps the bytes and not from the moved-from parameter.
    explicit Cursor(std::vector<std::uint8_t> s) : stream(std::move(s)) {
        stream_pos = stream.data();
        stream_left = static_cast<std::uint32_t>(stream.size());
        lzma_properties = {kUnset, kUnset, kUnset, nullptr};
        image_size = kUnset;
    }
};

// The byte is (pb * 5 + lp) * 9 + lc: 0x6D is 109 = 2 * 45 + 2 * 9 + 1, which gives lc 1, lp 2, pb
// 2.
struct Split {
    std::uint8_t properties;
    std::uint32_t lc, lp, pb;
};

class PropertiesSplit : public testing::TestWithParam<Split> {};

TEST_P(PropertiesSplit, AcceptedAndSplit) {
    const Split& c = GetParam();
    Cursor cursor(lzma_alone::header(c.properties, 1u << 23, 1000));
    ASSERT_EQ(lzma_read_header(), HeaderResult::kAccepted);
    EXPECT_EQ(lzma_properties.lc, c.lc);
    EXPECT_EQ(lzma_properties.lp, c.lp);
    EXPECT_EQ(lzma_properties.pb, c.pb);
    EXPECT_EQ(lzma_properties.workspace, nullptr) << "the workspace address is stored by the decode, not here";
}

// 44 is the largest byte with pb 0 and 45 the first that carries into pb; 224 has all three parts
// at their maximum.
INSTANTIATE_TEST_SUITE_P(Header, PropertiesSplit,
                         testing::Values(Split{0x6D, 1, 2, 2}, Split{0, 0, 0, 0}, Split{0x5D, 3, 0, 2},
                                         Split{44, 8, 4, 0}, Split{45, 0, 0, 1}, Split{224, 8, 4, 4}));

TEST(Header, PropertiesOf225AndAboveAreRefusedAndNothingIsStored) {
    for (unsigned p : {225u, 226u, 255u}) {
        Cursor cursor(lzma_alone::header(static_cast<std::uint8_t>(p), 1u << 23, 77));
        EXPECT_EQ(lzma_read_header(), HeaderResult::kRefused) << p;
        EXPECT_EQ(lzma_properties.lc, kUnset);
        EXPECT_EQ(lzma_properties.lp, kUnset);
        EXPECT_EQ(lzma_properties.pb, kUnset);
        EXPECT_EQ(image_size, 77u) << "the size is set whatever the result";
    }
}

TEST(Header, AllThirteenBytesAreConsumedWithEitherResult) {
    for (std::uint8_t p : {std::uint8_t{0x5D}, std::uint8_t{0xE1}}) {
        auto bytes = lzma_alone::header(p, 1u << 23, 5);
        // Three bytes behind the header show a reader that takes too many: of 16 bytes exactly 3
        // must be left.
        bytes.insert(bytes.end(), {0x00, 0x11, 0x22});
        Cursor cursor(bytes);
        static_cast<void>(lzma_read_header());
        EXPECT_EQ(stream_pos, cursor.stream.data() + 13);
        EXPECT_EQ(stream_left, 3u);
    }
}

TEST(Header, ImageSizeIsTheLowHalfAndTheDictionaryIsIgnored) {
    struct Case {
        std::uint32_t dict;
        std::uint64_t size;
        std::uint32_t expected;
    };
    // The last case has only bit 32 set, so the low half is 0. The header is accepted all the
    // same; refusing an empty image is not the header reader's job.
    for (const Case& c : {Case{1u << 23, 15935925, 15935925}, Case{0, 0x123456789ABCDEF0ull, 0x9ABCDEF0},
                          Case{0xFFFFFFFF, ~0ull, 0xFFFFFFFF}, Case{1, 0x100000000ull, 0}}) {
        Cursor cursor(lzma_alone::header(0x6D, c.dict, c.size));
        ASSERT_EQ(lzma_read_header(), HeaderResult::kAccepted);
        EXPECT_EQ(image_size, c.expected);
    }
}

TEST(Header, StreamReadByteIsUnsignedAndMovesTheCursor) {
    const std::vector<std::uint8_t> bytes = {0xFF, 0x80, 0x00};
    stream_pos = bytes.data();
    stream_left = 3;
    EXPECT_EQ(stream_read_byte(), 255u);
    EXPECT_EQ(stream_read_byte(), 128u);
    EXPECT_EQ(stream_pos, bytes.data() + 2);
    EXPECT_EQ(stream_left, 1u);
}

class WorkspaceFill : public testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {};

TEST_P(WorkspaceFill, ExactlyTheModelsWordsAreSetTo1024) {
    const auto [lc, lp] = GetParam();
    // 1846 fixed words, then 768 for each of the 1 << (lc + lp) literal tables. For lc 8 and lp 4
    // that is 1846 + 768 * 4096 = 3147574, the bound used below, so that case has no sentinel word
    // behind it.
    const std::uint32_t n = 1846 + (768u << (lc + lp));
    // Sentinels right behind the model and before it was filled.
    for (std::uint32_t i = 0; i <= n && i < 3147574; ++i) decoder_workspace[i] = 0x5A5A5A5A;
    lzma_properties = {lc, lp, 0, nullptr};
    lzma_prepare_workspace();
    EXPECT_EQ(lzma_properties.workspace, decoder_workspace);
    std::uint32_t wrong = 0;
    // Mismatches are counted and checked once, since an expectation per word could report millions
    // of failures.
    for (std::uint32_t i = 0; i < n; ++i) wrong += decoder_workspace[i] != 1024;
    EXPECT_EQ(wrong, 0u);
    if (n < 3147574) {
        EXPECT_EQ(decoder_workspace[n], 0x5A5A5A5Au) << "the word behind the model is not touched";
    }
}

INSTANTIATE_TEST_SUITE_P(Header, WorkspaceFill,
                         testing::Values(std::pair{0u, 0u}, std::pair{1u, 2u}, std::pair{3u, 0u},
                                         std::pair{8u, 3u}, std::pair{8u, 4u}));

}  // namespace
