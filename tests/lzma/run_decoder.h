// Runs the decoder on a whole stream the way the boot sequence does: the cursor on the stream, the
// header, then the decode into a load region of the caller's size.
#pragma once

#include <cstdint>
#include <vector>

#include "board.h"
#include "boot/data_area.h"
#include "lzma/lzma.h"
#include "model.h"

namespace lzma_test {

struct Decoded {
    HeaderResult header = HeaderResult::kRefused;
    DecodeResult result = DecodeResult::kDataError;
    std::vector<std::uint8_t> region;    // the whole load region after the decode
};

// The load region is `region_size` bytes of `fill`; the decode runs only when the header is accepted.
inline Decoded run_decoder(const std::vector<std::uint8_t>& stream, std::size_t region_size,
                           std::uint8_t fill = 0xA5) {
    Decoded d;
    d.region.assign(region_size, fill);
    model::set_load_region(d.region.data());
    stream_pos = stream.data();
    stream_left = static_cast<std::uint32_t>(stream.size());
    d.header = lzma_read_header();
    if (d.header == HeaderResult::kAccepted) d.result = lzma_decode();
    model::set_load_region(nullptr);
    return d;
}

// The first n bytes of the region, for comparing with what should have been written.
inline std::vector<std::uint8_t> head(const Decoded& d, std::size_t n) {
    return {d.region.begin(), d.region.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace lzma_test
