// LZMA-alone streams made with liblzma's encoder, with the real uncompressed size in the header (not
// the all-ones "size unknown" that liblzma's own alone encoder writes). Host only: the packer and the
// tests use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lzma_alone {

inline constexpr std::size_t kHeaderSize = 13;

struct Options {
    std::uint32_t lc = 1;
    std::uint32_t lp = 2;
    std::uint32_t pb = 2;
    std::uint32_t dict_size = 8u << 20;
    std::uint32_t preset = 9;    // 0..9, the encoder's effort
    bool extreme = true;
    bool end_marker = false;     // also end the data with an end marker
};

// The properties byte for lc, lp and pb.
constexpr std::uint8_t properties_byte(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb) {
    return static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc);
}

// The 13-byte header: properties byte, dictionary size and 64-bit uncompressed size, little-endian.
std::vector<std::uint8_t> header(std::uint8_t properties, std::uint32_t dict_size, std::uint64_t size);

// The whole stream for data: header, then the range-coded data. On failure returns false and says why
// in error; lc 0..8, lp 0..4 and pb 0..4 are the only values accepted.
bool encode(std::span<const std::uint8_t> data, const Options& options, std::vector<std::uint8_t>& stream,
            std::string& error);

// liblzma's own decoder, the oracle, over a whole stream into out: the count of bytes written, or
// nothing when it refuses the stream, stops before the stream's last byte, or out is too small.
std::optional<std::size_t> decode(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out);

}  // namespace lzma_alone
