// The formatting engine through a recording sink: the text each format produces, the exact sequence
// of sink calls, and the fatal stop for pieces over 256 bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "model.h"
#include "recording_sink.h"

extern "C" const char end_of_output_marker[4];

namespace {

class LpPrint : public ::testing::Test {
protected:
    void SetUp() override { sink_calls().clear(); }
    void TearDown() override {
        for (const SinkCall& call : sink_calls()) EXPECT_EQ(call.argument, 0u);
    }
};

// What a format printed, and whether it ended in the fatal stop.
struct Printed {
    std::string text;
    bool fatal;
};

template <typename... Args>
Printed print(const char* format, Args... args) {
    sink_calls().clear();
    bool fatal = false;
    try {
        console_printf(format, args...);
    } catch (const model::SpinForever&) {
        fatal = true;
    }
    return {sink_text(), fatal};
}

const std::string kFatal = "fatal error in lp_Print!";

// Formats with one 32-bit argument (a number, or the address of string when there is one) or none,
// and the text that reaches the sink.
struct Row {
    const char* format;
    std::uint32_t argument;
    std::string text;
    const char* string = nullptr;
};

class LpPrintRows : public LpPrint, public ::testing::WithParamInterface<Row> {};

TEST_P(LpPrintRows, PrintsTheExpectedText) {
    const Row& r = GetParam();
    const Printed p = r.string ? print(r.format, r.string) : print(r.format, r.argument);
    EXPECT_FALSE(p.fatal);
    EXPECT_EQ(p.text, r.text) << "format \"" << r.format << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, LpPrintRows,
    ::testing::Values(
        Row{"a%%b", 0, "a%b"},
        Row{"[%05d]", static_cast<std::uint32_t>(-42), "[-0042]"},
        Row{"[%-05d]", static_cast<std::uint32_t>(-42), "[-42  ]"},
        Row{"[%d]", 0x80000000u, "[-2147483648]"},
        Row{"[%u]", 0xFFFFFFFFu, "[4294967295]"},
        Row{"[%x]", 255, "[ff]"},
        Row{"[%X]", 255, "[FF]"},
        Row{"[%b]", 5, "[101]"},
        Row{"[%o]", 8, "[10]"},
        Row{"[%B]", 5, "[B]"},
        Row{"[%3c]", 'A', "[  A]"},
        Row{"[%-3c]", 'A', "[A  ]"},
        Row{"[%03c]", 'A', "[  A]"},
        Row{"[%c]", 0xFFFFFF41u, "[A]"},
        Row{"[%l]", 0, "[]"},
        Row{"[%ld]", 5, "[5]"},
        Row{"[%l5d]", 5, "[    5]"},
        Row{"[%l-5d]", 5, "[5    ]"},
        Row{"[%5ld]", 5, "[ld]"},
        Row{"[%lld]", 5, "[ld]"},
        Row{"[%08lx]", 255, "[lx]"},
        Row{"[%0-5d]", 5, "[-5d]"},
        Row{"[%00d]", 42, "[42]"},
        Row{"[%005d]", 42, "[00042]"},
        Row{"[%5.3d]", 42, "[   42]"},
        Row{"[%..5d]", 42, "[.5d]"},
        Row{"[%+d]", 42, "[+d]"},
        Row{"[%y%d]", 5, "[y5]"},
        Row{"[%5%]", 0, "[%]"},
        Row{"[%300%]", 0, "[%]"},
        Row{"[%\xE9]", 0, "[\xE9]"},
        Row{"abc%", 0, "abc"},
        Row{"[%5", 0, "["},
        Row{"Starting kernel at %08x...\n\n", 0x80060000u, "Starting kernel at 80060000...\n\n"},
        // Strings are filled with spaces only, and the precision does not cut them.
        Row{"[%5s]", 0, "[   hi]", "hi"},
        Row{"[%-5s]", 0, "[hi   ]", "hi"},
        Row{"[%05s]", 0, "[   hi]", "hi"},
        Row{"[%.1s]", 0, "[hello]", "hello"},
        Row{"[%s]", 0, "[]", ""}));

TEST_F(LpPrint, CapitalAliasesAndOneWordPerDirective) {
    EXPECT_EQ(print("[%D %U %O]", -5, 0xFFFFFFFFu, 8).text, "[-5 4294967295 10]");
    // 'l' asks for nothing wider: each directive still takes exactly one word.
    EXPECT_EQ(print("[%lx %lx]", 1, 2).text, "[1 2]");
}

// The sink sees each literal run (empty ones too) and each directive's text as one call, then the
// end-of-output marker, which is the empty string of the read-only data.
TEST_F(LpPrint, SinkCallsForTwoDirectives) {
    console_printf("%d%d", 1, 2);
    const auto& calls = sink_calls();
    ASSERT_EQ(calls.size(), 6u);
    const std::vector<std::string> bytes = {"", "1", "", "2", ""};
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(calls[i].bytes, bytes[i]) << i;
    EXPECT_EQ(calls[5].buffer, end_of_output_marker);
    EXPECT_EQ(calls[5].length, 1);
    EXPECT_EQ(end_of_output_marker[0], '\0');
}

TEST_F(LpPrint, SinkCallsForTheStartingMessage) {
    const char* format = "Starting kernel at %08x...\n\n";
    console_printf(format, 0x80060000u);
    const auto& calls = sink_calls();
    ASSERT_EQ(calls.size(), 4u);
    // Literal runs are sent where they lie in the format, not copied.
    EXPECT_EQ(calls[0].buffer, format);
    EXPECT_EQ(calls[0].length, 19);
    EXPECT_EQ(calls[1].bytes, "80060000");
    EXPECT_EQ(calls[2].buffer, format + 23);
    EXPECT_EQ(calls[2].bytes, "...\n\n");
    EXPECT_EQ(calls[3].buffer, end_of_output_marker);
}

TEST_F(LpPrint, UnrecognisedConversionIsSentFromTheFormat) {
    const char* format = "[%y]";
    console_printf(format);
    const auto& calls = sink_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].buffer, format + 2);
    EXPECT_EQ(calls[1].length, 1);
}

TEST_F(LpPrint, EmptyFormatAndLonePercent) {
    console_printf("");
    ASSERT_EQ(sink_calls().size(), 2u);
    EXPECT_EQ(sink_calls()[0].length, 0);
    EXPECT_EQ(sink_calls()[1].buffer, end_of_output_marker);

    sink_calls().clear();
    console_printf("%");
    ASSERT_EQ(sink_calls().size(), 3u);
    EXPECT_EQ(sink_calls()[0].length, 0);
    EXPECT_EQ(sink_calls()[1].length, 0);
    EXPECT_EQ(sink_calls()[2].buffer, end_of_output_marker);
}

TEST_F(LpPrint, CharacterZeroIsAOneByteNulPiece) {
    console_printf("[%c]", 0);
    ASSERT_EQ(sink_calls().size(), 4u);
    EXPECT_EQ(sink_calls()[1].bytes, std::string(1, '\0'));

    EXPECT_EQ(print("[%2c]", 0).text, std::string("[ \0]", 4));
}

// Pieces of exactly 256 bytes go out; 257 stop the board with the engine's own message, after the
// pieces already sent and with no end-of-output marker.
TEST_F(LpPrint, PieceLimit) {
    const std::string s256(256, 's');
    const std::string s257(257, 's');
    const std::string r256(256, 'r');
    const std::string r257(257, 'r');
    const std::string x257 = "x%d" + r257;

    struct Case {
        std::string name;
        Printed printed;
        std::string text;
        bool fatal;
    };
    const Case cases[] = {
        {"run256", print(r256.c_str()), r256, false},
        {"run257", print(r257.c_str()), kFatal, true},
        {"runAfterDirective257", print(x257.c_str(), 7), "x7" + kFatal, true},
        {"width256", print("[%256d]", 65), std::string("[").append(254, ' ').append("65]"), false},
        {"width257", print("[%257d]", 65), "[" + kFatal, true},
        {"leftWidth257", print("[%-257d]", 65), "[" + kFatal, true},
        {"width257u", print("[%257u]", 1), "[" + kFatal, true},
        {"width257x", print("[%257x]", 1), "[" + kFatal, true},
        {"width257X", print("[%257X]", 1), "[" + kFatal, true},
        {"width257o", print("[%257o]", 1), "[" + kFatal, true},
        {"width257b", print("[%257b]", 1), "[" + kFatal, true},
        {"hugeWidth", print("[%99999999999d]", 1), "[" + kFatal, true},
        {"charWidth256", print("[%256c]", 'c'), std::string("[").append(255, ' ').append("c]"), false},
        {"charWidth257", print("[%257c]", 'c'), "[" + kFatal, true},
        {"string256", print("[%s]", s256.c_str()), "[" + s256 + "]", false},
        {"string257", print("[%s]", s257.c_str()), "[" + kFatal, true},
        {"stringWidth257", print("[%257s]", "a"), "[" + kFatal, true},
        {"widthIgnoredForPercent", print("[%300%]"), "[%]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.printed.fatal, c.fatal) << c.name;
        EXPECT_EQ(c.printed.text, c.text) << c.name;
    }

    // The fatal message goes out in one call, without its NUL and without a marker behind it.
    print(r257.c_str());
    ASSERT_EQ(sink_calls().size(), 1u);
    EXPECT_EQ(sink_calls()[0].length, 24);
}

}  // namespace
