// The serial console: UART transmit, the console sink, the formatting engine and formatted print.
#pragma once

#include <cstdarg>
#include <cstdint>

// Waits for THRE, stores c sign-widened into THR, waits for THRE again.
void uart_putc(std::int32_t c);

// The console sink: sends length bytes of buffer, a CR after every LF. Sends nothing for length <= 0
// and for the one-byte end-of-output marker. Always returns 0.
std::int32_t console_write(std::uint32_t argument, const char* buffer, std::int32_t length);

// Walks format and hands console_write each literal run and each directive's text, then the
// end-of-output marker. A piece over 256 bytes prints "fatal error in lp_Print!" and spins forever.
void lp_Print(const char* format, std::va_list arguments);

// Formatted print of one message: one 32-bit word per directive that takes an argument.
void console_printf(const char* format, ...);

// Writes value in base with sign, width, justification, pad and letter case into buffer, reversed in
// place; writes no NUL and returns the length.
std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base, std::uint32_t negative,
                           std::int32_t width, std::uint32_t left, char pad, std::uint32_t upper);
