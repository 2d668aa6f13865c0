// Fuzzing the decoder on arbitrary bytes, as the boot sequence would run it: the header, then the
// decode into a load region of exactly image_size bytes. Both the stream and the region are heap
// buffers of their exact size, so AddressSanitizer reports any read past the stream's end and any
// write outside [region, region + image_size). The header's size is folded to at most kMaxImage so
// that every input decodes quickly. The plain reference decoder must agree on every input: the same
// result and the same bytes written, and nothing written behind them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "board.h"
#include "boot/data_area.h"
#include "lzma/lzma.h"
#include "model.h"
#include "tests/lzma/reference.h"

namespace {
constexpr std::uint32_t kMaxImage = 1u << 16;
constexpr std::size_t kHeaderSize = 13;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The boot sequence refuses a stream shorter than its header before reading it.
    if (size < kHeaderSize) return 0;
    auto stream = std::make_unique<std::uint8_t[]>(size);
    std::memcpy(stream.get(), data, size);
    std::uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) declared |= static_cast<std::uint32_t>(stream[5 + i]) << (8 * i);
    const std::uint32_t folded = declared % (kMaxImage + 1);
    for (int i = 0; i < 4; ++i) stream[5 + i] = static_cast<std::uint8_t>(folded >> (8 * i));

    stream_pos = stream.get();
    stream_left = static_cast<std::uint32_t>(size);
    if (lzma_read_header() != HeaderResult::kAccepted) return 0;
    if (stream_pos != stream.get() + kHeaderSize || image_size != folded) __builtin_trap();

    constexpr std::uint8_t kFill = 0xE7;
    auto region = std::make_unique<std::uint8_t[]>(image_size == 0 ? 1 : image_size);
    if (image_size != 0) std::memset(region.get(), kFill, image_size);
    model::set_load_region(region.get());
    const DecodeResult result = lzma_decode();
    model::set_load_region(nullptr);
    // The input cursor belongs to the header reader; the decoder keeps its own.
    if (stream_pos != stream.get() + kHeaderSize || stream_left != size - kHeaderSize) __builtin_trap();

    const lzma_reference::Result want =
        lzma_reference::decode(std::vector<std::uint8_t>(stream.get(), stream.get() + size));
    if (!want.header_accepted || want.success != (result == DecodeResult::kSuccess)) __builtin_trap();
    if (want.output.size() > image_size) __builtin_trap();
    if (!want.output.empty() && std::memcmp(region.get(), want.output.data(), want.output.size()) != 0)
        __builtin_trap();
    for (std::size_t i = want.output.size(); i < image_size; ++i)
        if (region[i] != kFill) __builtin_trap();
    return 0;
}
