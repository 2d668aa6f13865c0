// A stand-in kernel: shows, on the console, that the loader handed over the boot arguments.

#include <cstdint>

#include "board.h"
#include "console/console.h"

namespace {
alignas(4) constexpr char kArguments[] = "Demo kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n";
alignas(4) constexpr char kHalting[] = "Demo kernel: halting.\n";
}  // namespace

extern "C" [[noreturn]] void demo_main(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
    console_printf(kArguments, a0, a1, a2, a3);
    console_printf(kHalting);
    board::spin_forever();
}
