// The board as the host tests see it: the same names and shapes as board/target/board.h, but device
// registers, the load region and the endless stops go to a model the tests control (board/host/model.h).
#pragma once

#include <cstdint>

#include "board/addresses.h"

namespace board {

// Recorded in order by the model; loads answer from its script.
std::uint32_t mmio_read32(std::uint32_t address);
void mmio_write32(std::uint32_t address, std::uint32_t value);

// The buffer a test hands the decoder as its output (model::set_load_region).
extern std::uint8_t* host_load_region;
inline std::uint8_t* load_region() { return host_load_region; }

void cache_writeback_invalidate_d(std::uint32_t address);
void cache_invalidate_i(std::uint32_t address);

// Throws model::SpinForever so that a test can see where the board would have stopped.
[[noreturn]] void spin_forever();

}  // namespace board
