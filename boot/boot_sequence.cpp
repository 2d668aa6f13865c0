// The boot sequence between start-up and the kernel: banner, header, decode, cache maintenance over
// the decoded image, and the two ways to stop. boot_main (boot_main.S) keeps the registers for the
// hand-off and jumps to what this returns.

#include <cstdint>

#include "board.h"
#include "boot/data_area.h"
#include "console/console.h"
#include "lzma/lzma.h"

// Placed by the linker script around the embedded stream; the stream runs to the image's end.
extern "C" const std::uint8_t _stream_start[];
extern "C" const std::uint8_t _stream_end[];

namespace {

// Each message is an array of its own on a word boundary, never a string literal the linker could
// merge into the tail of another.
alignas(4) constexpr char kBanner[] = "\n\nQuorvel kernel loader for AR7XXX/AR9XXX\n";
alignas(4) constexpr char kNotice[] = "Copyright (C) 2026 The Quorvel developers. All rights reserved.\n";
alignas(4) constexpr char kIncorrectProperties[] = "Incorrect LZMA stream properties!\n";
alignas(4) constexpr char kDecompressing[] = "Decompressing kernel... ";
alignas(4) constexpr char kDone[] = "done!\n";
alignas(4) constexpr char kFailed[] = "failed, ";
alignas(4) constexpr char kDataError[] = "data error!\n";
alignas(4) constexpr char kStarting[] = "Starting kernel at %08x...\n\n";
alignas(4) constexpr char kHalted[] = "\nSystem halted!\n";

constexpr std::uint32_t kHeaderSize = 13;

[[noreturn]] void refusal_exit() {
    console_printf(kIncorrectProperties);
    console_printf(kHalted);
    board::spin_forever();
}

[[noreturn]] void failure_exit() {
    console_printf(kFailed);
    console_printf(kDataError);
    console_printf(kHalted);
    board::spin_forever();
}

// The header's size must lie in 1..kLoadWindow: 0 would start whatever is at the load address, and
// more (the all-ones "size unknown" among them) would decode over the running loader.
bool image_size_fits(std::uint32_t size) { return size != 0 && size <= board::kLoadWindow; }

}  // namespace

extern "C" std::uint32_t boot_sequence() {
    console_printf(kBanner);
    console_printf(kNotice);

    load_address = board::kLoadAddress;
    stream_pos = _stream_start;
    stream_left = static_cast<std::uint32_t>(_stream_end - _stream_start);

    // A stream shorter than its header would make the header reader run past the image's end.
    if (stream_left < kHeaderSize) refusal_exit();
    if (lzma_read_header() != HeaderResult::kAccepted) refusal_exit();
    if (!image_size_fits(image_size)) refusal_exit();

    console_printf(kDecompressing);
    if (lzma_decode() != DecodeResult::kSuccess) failure_exit();
    console_printf(kDone);

    // Over image_size bytes from load_address as the data area holds them now, both ends inclusive:
    // every line that holds a byte of the image is written back, then dropped from the I-cache.
    const std::uint32_t entry = *static_cast<volatile std::uint32_t*>(&load_address);
    const std::uint32_t size = *static_cast<volatile std::uint32_t*>(&image_size);
    const std::uint32_t first = entry & ~(board::kCacheLine - 1);
    const std::uint32_t last = (entry + size - 1) & ~(board::kCacheLine - 1);
    for (std::uint32_t line = first;; line += board::kCacheLine) {
        board::cache_writeback_invalidate_d(line);
        board::cache_invalidate_i(line);
        if (line == last) break;
    }

    console_printf(kStarting, entry);
    return entry;
}
