// The board as the loader sees it on real hardware: fixed addresses, MMIO and cache operations.
// The host build has a header of the same name and shape (board/host/board.h) that records and scripts
// instead; the portable code includes "board.h" and the build chooses which one by its include path.
#pragma once

#include <cstdint>

#include "board/addresses.h"

namespace board {

// One 32-bit load or store of a device register.
inline std::uint32_t mmio_read32(std::uint32_t address) {
    return *reinterpret_cast<volatile std::uint32_t*>(address);
}
inline void mmio_write32(std::uint32_t address, std::uint32_t value) {
    *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

// The decoded image starts at the load address; the decoder also reads its matches back from there.
inline std::uint8_t* load_region() { return reinterpret_cast<std::uint8_t*>(kLoadAddress); }

// Hit_Writeback_Inv_D: the data cache line holding address goes to memory and is dropped.
inline void cache_writeback_invalidate_d(std::uint32_t address) {
    asm volatile("cache 0x15, 0(%0)" : : "r"(address) : "memory");
}
// Hit_Invalidate_I: the next fetch from the line holding address reads memory.
inline void cache_invalidate_i(std::uint32_t address) {
    asm volatile("cache 0x10, 0(%0)" : : "r"(address) : "memory");
}

// A branch to itself, forever: interrupts are off, so only a reset ends it.
[[noreturn]] inline void spin_forever() {
    asm volatile(
        "1:  b 1b\n"
        "     nop\n");
    __builtin_unreachable();
}

}  // namespace board
