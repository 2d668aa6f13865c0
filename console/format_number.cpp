// Number conversion for the formatting engine: digits least significant first, then one reversal in
// place, so the digits are never counted beforehand and no second buffer is needed.

#include <cstdint>

#include "console/console.h"

std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base, std::uint32_t negative,
                           std::int32_t width, std::uint32_t left, char pad, std::uint32_t upper) {
    // Base 0 would divide by zero and base 1 never finish; the engine passes only 2, 8, 10 and 16.
    if (base < 2) return 0;

    std::int32_t n = 0;
    for (;;) {
        const std::uint32_t quotient = value / base;
        const std::uint32_t digit = value - quotient * base;
        buffer[n++] = static_cast<char>(digit < 10 ? 0x30 + digit : (upper ? 0x37 : 0x57) + digit);
        if (value < base) break;
        value = quotient;
    }
    if (negative) buffer[n++] = '-';

    const std::int32_t total = n < width ? width : n;
    std::int32_t last;   // the reversal covers bytes 0..last
    if (left) {
        // Left-justified numbers are never zero-filled: the spaces stay behind the text.
        for (std::int32_t i = n; i < total; ++i) buffer[i] = ' ';
        last = n - 1;
    } else if (!negative || pad != '0') {
        for (std::int32_t i = n; i < total; ++i) buffer[i] = pad;
        last = total - 1;
    } else {
        // Zero fill goes between the sign and the digits: move the sign to the far end.
        for (std::int32_t i = n - 1; i < total - 1; ++i) buffer[i] = '0';
        buffer[total - 1] = '-';
        last = total - 1;
    }
    for (std::int32_t i = 0; i < last - i; ++i) {
        const char t = buffer[i];
        buffer[i] = buffer[last - i];
        buffer[last - i] = t;
    }
    return total;
}
