// Fuzzing the round trip: the input is plain data, the first byte picks lc, lp, pb (lc + lp <= 4,
// which liblzma's encoder accepts) and whether an end marker follows; liblzma's encoder packs it and
// the decoder must give it back byte for byte into a region of exactly its size.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board.h"
#include "boot/data_area.h"
#include "lzma/lzma.h"
#include "model.h"
#include "tools/lzma_alone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0];
    const std::span<const std::uint8_t> plain(data + 1, size - 1);

    lzma_alone::Options options;
    options.lc = pick % 5;
    options.lp = (pick / 5) % (5 - options.lc);
    options.pb = (pick / 25) % 5;
    options.end_marker = (pick & 0x80) != 0;
    options.preset = 1;
    options.extreme = false;
    options.dict_size = 1u << 16;
    std::vector<std::uint8_t> encoded;
    std::string error;
    if (!lzma_alone::encode(plain, options, encoded, error)) __builtin_trap();

    auto stream = std::make_unique<std::uint8_t[]>(encoded.size());
    std::memcpy(stream.get(), encoded.data(), encoded.size());
    auto region = std::make_unique<std::uint8_t[]>(plain.empty() ? 1 : plain.size());
    stream_pos = stream.get();
    stream_left = static_cast<std::uint32_t>(encoded.size());
    if (lzma_read_header() != HeaderResult::kAccepted) __builtin_trap();
    model::set_load_region(region.get());
    const DecodeResult result = lzma_decode();
    model::set_load_region(nullptr);
    if (result != DecodeResult::kSuccess) __builtin_trap();
    if (!plain.empty() && std::memcmp(region.get(), plain.data(), plain.size()) != 0) __builtin_trap();
    return 0;
}
