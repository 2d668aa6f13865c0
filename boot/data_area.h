// The loader's globals. On the board the linker script puts each at its fixed place: the eight words
// of the data area in this order, then the stack, then decoder_workspace at the stack's top. Start-up
// clears the data area; every word is written again before it is read.
#pragma once

#include <cstdint>

#include "lzma/lzma.h"

extern "C" {
extern std::uint32_t stream_left;           // unread bytes of the embedded stream
extern const std::uint8_t* stream_pos;      // next unread byte of the embedded stream
extern LzmaProperties lzma_properties;      // lc, lp, pb, workspace address
extern std::uint32_t image_size;            // low half of the header's uncompressed size
extern std::uint32_t load_address;          // where the kernel is decoded and entered

// Probability words, 1846 + (768 << (lc + lp)) of them.
extern std::uint32_t decoder_workspace[];
}
