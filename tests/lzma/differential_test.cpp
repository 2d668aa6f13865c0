// Damaged and random streams through the loader's decoder and the plain reference decoder: the same
// result, the same bytes written, nothing written beyond them.

#include <gtest/gtest.h>

#include "tests/lzma/reference.h"
#include "tests/lzma/run_decoder.h"
#include "tests/lzma/sample_data.h"
#include "tools/lzma_alone.h"

namespace {

constexpr std::uint8_t kFill = 0x5C;

// Runs one stream through both decoders. The stream needs at least 9 bytes, since the size is read
// from bytes 5 to 8. A failed ASSERT leaves only this helper, so the caller's loop goes on.
void expect_same(const std::vector<std::uint8_t>& stream, const char* what, int i) {
    const lzma_reference::Result want = lzma_reference::decode(stream);
    const std::uint32_t size = stream[5] | stream[6] << 8 | stream[7] << 16 | static_cast<std::uint32_t>(stream[8]) << 24;
    const auto got = lzma_test::run_decoder(stream, size, kFill);
    ASSERT_EQ(got.header == HeaderResult::kAccepted, want.header_accepted) << what << " " << i;
    if (!want.header_accepted) return;
    ASSERT_EQ(got.result == DecodeResult::kSuccess, want.success) << what << " " << i;
    // Padding the reference output with the fill byte makes one comparison cover both the decoded
    // bytes and the untouched rest.
    std::vector<std::uint8_t> expected = want.output;
    expected.resize(size, kFill);
    ASSERT_EQ(got.region, expected) << what << " " << i;
}

// The size field folded to a few KB, so that garbage decodes quickly.
void fold_size(std::vector<std::uint8_t>& s, std::uint32_t limit) {
    std::uint32_t size = s[5] | s[6] << 8 | s[7] << 16 | static_cast<std::uint32_t>(s[8]) << 24;
    // The limit itself can occur: 2048 allows sizes from 0 to 2048. The upper four size bytes are
    // left alone.
    size %= limit + 1;
    for (int i = 0; i < 4; ++i) s[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

TEST(Differential, DamagedStreamsDecodeLikeTheReference) {
    const auto data = lzma_test::binary_data(6000, 21);
    for (const std::uint8_t props : {std::uint8_t{0x5D}, std::uint8_t{0x6D}, std::uint8_t{0}}) {
        lzma_alone::Options o;
        // The properties byte is (pb * 5 + lp) * 9 + lc: 0x5D gives lc 3, lp 0, pb 2, and 0x6D
        // gives lc 1, lp 2, pb 2.
        o.lc = props % 9;
        o.lp = (props % 45) / 9;
        o.pb = props / 45;
        o.preset = 6;
        o.dict_size = 1u << 16;
        std::vector<std::uint8_t> clean;
        std::string error;
        ASSERT_TRUE(lzma_alone::encode(data, o, clean, error)) << error;
        expect_same(clean, "clean", 0);
        lzma_test::Lcg rng(props + 1u);
        for (int i = 0; i < 300; ++i) {
            auto s = clean;
            // Flip a few bits behind the header, sometimes cut the stream too.
            for (std::uint32_t k = rng.below(4) + 1; k > 0; --k)
                s[13 + rng.below(static_cast<std::uint32_t>(s.size() - 13))] ^= static_cast<std::uint8_t>(1u << rng.below(8));
            // The cut keeps the 13 header bytes, so the size field can still be read.
            if (rng.below(3) == 0) s.resize(13 + rng.below(static_cast<std::uint32_t>(s.size() - 13)));
            expect_same(s, "damaged", i);
        }
    }
}

TEST(Differential, RandomBytesDecodeLikeTheReference) {
    lzma_test::Lcg rng(99);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> s(13 + rng.below(300));
        for (auto& b : s) b = static_cast<std::uint8_t>(rng.next());
        // Valid LZMA properties end at 224, so this range also produces headers to be refused.
        s[0] = static_cast<std::uint8_t>(rng.below(240));
        // Zeroes the first data byte, as an encoder writes it. With a bare 13-byte header the
        // index wraps to 0, which stays in bounds and clears the properties byte instead.
        s[13 % s.size()] = 0;
        fold_size(s, 2048);
        expect_same(s, "random", i);
    }
}

}  // namespace
