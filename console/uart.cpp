// UART transmit and the console sink. Output is polled and unbuffered: when a call returns, every
// byte has been taken by the UART. The line settings stay as the boot monitor left them.

#include <cstdint>

#include "board.h"
#include "console/console.h"

namespace {

// 16550-compatible, registers 4 bytes apart, reached through the uncached window.
constexpr std::uint32_t kUartThr = board::kUartBase + 0x00;   // transmit holding register
constexpr std::uint32_t kUartLsr = board::kUartBase + 0x14;   // line status register
constexpr std::uint32_t kLsrThre = 0x20;                      // THRE: the holding register is empty

void wait_for_thre() {
    while ((board::mmio_read32(kUartLsr) & kLsrThre) == 0) {
    }
}

}  // namespace

void uart_putc(std::int32_t c) {
    wait_for_thre();
    // The UART takes bits 0..7; the word carries the character sign-widened, as a signed char is.
    board::mmio_write32(kUartThr, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c))));
    // Wait until the UART has taken it, so nothing is left queued behind us at a halt or hand-off.
    wait_for_thre();
}

std::int32_t console_write(std::uint32_t /*argument*/, const char* buffer, std::int32_t length) {
    // The end-of-output marker: one NUL byte, shown as nothing.
    if (length == 1 && buffer[0] == '\0') return 0;
    if (length <= 0) return 0;
    for (std::int32_t i = 0; i < length; ++i) {
        uart_putc(static_cast<std::int8_t>(buffer[i]));
        if (buffer[i] == '\n') uart_putc('\r');
    }
    return 0;
}
