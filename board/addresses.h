// The board's fixed addresses, the same for the real board and the host model of it; each build's
// board.h includes this and adds how the addresses are reached.
#pragma once

#include <cstdint>

namespace board {

// Where the boot monitor puts the executable and where the kernel is decoded and entered.
inline constexpr std::uint32_t kLoadAddress = 0x80060000;
// Where the loader runs after start-up has moved it.
inline constexpr std::uint32_t kLinkAddress = 0x81800000;
// The decoded kernel must end at or below the running loader.
inline constexpr std::uint32_t kLoadWindow = kLinkAddress - kLoadAddress;
// Data and instruction cache lines are both 32 bytes on these cores.
inline constexpr std::uint32_t kCacheLine = 32;

// SoC UART through the uncached window, so its accesses never touch the caches.
inline constexpr std::uint32_t kUartBase = 0xB8020000;

}  // namespace board
