// The formatting engine and formatted print. lp_Print has no output buffer: each literal run goes to
// the sink straight from the format, each directive's text from one 256-byte conversion buffer on the
// stack, so no piece may exceed 256 bytes. The grammar is small and read in a fixed order, one test per
// element: 'l' (only right after '%'), '-', '0', width, a precision that is skipped, the conversion.

#include <cstdarg>
#include <cstdint>

#include "board.h"
#include "console/console.h"

// The empty string padded to a word. It opens the read-only data (the linker script checks) and marks
// the end of every formatted output; the sink shows it as nothing.
extern "C" {
[[gnu::section(".rodata.end_marker")]] alignas(4) extern const char end_of_output_marker[4] = {0, 0, 0, 0};
}

namespace {

constexpr std::int32_t kPieceLimit = 256;

alignas(4) constexpr char kFatalMessage[] = "fatal error in lp_Print!";

// A piece too long for the conversion buffer: say so, without a line end, and stop here for good.
[[noreturn]] void fatal_stop() {
    console_write(0, kFatalMessage, sizeof kFatalMessage - 1);
    board::spin_forever();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void send(const char* buffer, std::int32_t length) { console_write(0, buffer, length); }

// Text of c and s directives: fill with spaces to width, on the side justification asks for.
std::int32_t fill_text(char* buffer, const char* text, std::int32_t n, std::int32_t width, std::uint32_t left) {
    const std::int32_t length = n < width ? width : n;
    if (length > kPieceLimit) fatal_stop();
    const std::int32_t start = left ? 0 : length - n;
    for (std::int32_t i = 0; i < length; ++i) buffer[i] = ' ';
    for (std::int32_t i = 0; i < n; ++i) buffer[start + i] = text[i];
    return length;
}

}  // namespace

void lp_Print(const char* format, std::va_list arguments) {
    char buffer[kPieceLimit];
    const char* run = format;
    for (;;) {
        const char* p = run;
        while (*p != '%' && *p != '\0') ++p;
        if (p - run > kPieceLimit) fatal_stop();
        // Empty runs go out too; the sink sends nothing for them.
        send(run, static_cast<std::int32_t>(p - run));
        if (*p == '\0') {
            send(end_of_output_marker, 1);
            return;
        }

        ++p;
        if (*p == 'l') ++p;
        std::uint32_t left = 0;
        if (*p == '-') {
            left = 1;
            ++p;
        }
        char pad = ' ';
        if (*p == '0') {
            pad = '0';
            ++p;
        }
        // Every width beyond the limit acts alike: stop accumulating there, so no count overflows.
        std::int32_t width = 0;
        for (; is_digit(*p); ++p) {
            if (width <= kPieceLimit) width = width * 10 + (*p - '0');
        }
        if (*p == '.') {
            for (++p; is_digit(*p); ++p) {
            }
        }

        const char conversion = *p;
        std::uint32_t base = 0;
        std::uint32_t upper = 0;
        switch (conversion) {
            case 'd': case 'D': case 'u': case 'U': base = 10; break;
            case 'o': case 'O': base = 8; break;
            case 'b': base = 2; break;
            case 'x': base = 16; break;
            case 'X': base = 16; upper = 1; break;
            default: break;
        }

        if (base != 0) {
            if (width > kPieceLimit) fatal_stop();
            std::uint32_t value = va_arg(arguments, std::uint32_t);
            std::uint32_t negative = 0;
            if ((conversion == 'd' || conversion == 'D') && static_cast<std::int32_t>(value) < 0) {
                value = 0u - value;
                negative = 1;
            }
            send(buffer, format_number(buffer, value, base, negative, width, left, pad, upper));
        } else if (conversion == 'c') {
            const char c = static_cast<char>(va_arg(arguments, std::uint32_t));
            send(buffer, fill_text(buffer, &c, 1, width, left));
        } else if (conversion == 's') {
            const char* text = va_arg(arguments, const char*);
            // Counting stops one past the limit: a longer string is refused all the same.
            std::int32_t n = 0;
            while (n <= kPieceLimit && text[n] != '\0') ++n;
            send(buffer, fill_text(buffer, text, n, width, left));
        } else if (conversion == '\0') {
            // Cut short by the end of the format: nothing from its '%' on is shown.
            run = p;
            continue;
        } else {
            // Not a conversion: shown as it stands in the format, taking no argument.
            send(p, 1);
        }
        run = p + 1;
    }
}

void console_printf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    lp_Print(format, arguments);
    va_end(arguments);
}
