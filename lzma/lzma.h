// Reading the embedded LZMA-alone stream: header, probability workspace and the decoder.
#pragma once

#include <cstdint>

// lc, lp and pb from the properties byte, and where the probability words lie. Four words of the
// data area, in this order.
struct LzmaProperties {
    std::uint32_t lc;            // 0..8: high bits of the previous byte in the literal context
    std::uint32_t lp;            // 0..4: low bits of the output count in the literal context
    std::uint32_t pb;            // 0..4: low bits of the output count in posState
    std::uint32_t* workspace;    // decoder_workspace, stored as decoding begins; read by nothing
};

enum class HeaderResult : std::uint32_t { kAccepted, kRefused };
enum class DecodeResult : std::uint32_t { kSuccess, kDataError };

// The next byte at the input cursor, 0..255; moves the cursor one on. Tests nothing.
std::uint32_t stream_read_byte();

// Consumes the 13 header bytes, sets image_size; refuses a properties byte of 225 or more, otherwise
// stores lc, lp and pb.
[[nodiscard]] HeaderResult lzma_read_header();

// Stores the workspace address and sets the 1846 + (768 << (lc + lp)) probability words to 1024.
void lzma_prepare_workspace();

// Decodes the stream behind the header to the load region, at most image_size bytes.
[[nodiscard]] DecodeResult lzma_decode();
