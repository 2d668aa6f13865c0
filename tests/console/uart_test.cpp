// The UART side: which words reach the transmit holding register, and how the line status register
// is polled around each of them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "console/console.h"
#include "model.h"

namespace {

constexpr std::uint32_t kThr = 0xB8020000;
constexpr std::uint32_t kLsr = 0xB8020014;

std::vector<std::uint32_t> thr_words() {
    std::vector<std::uint32_t> words;
    for (const model::MmioAccess& a : model::accesses()) {
        if (a.store) words.push_back(a.value);
    }
    return words;
}

struct WriteCase {
    const char* name;
    std::string bytes;
    std::vector<std::uint32_t> words;
};

class ConsoleWriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWriteTable, StoresEachByteSignWidenedWithCrAfterEveryLf) {
    const WriteCase& c = GetParam();
    model::reset();
    EXPECT_EQ(console_write(0, c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), 0);
    EXPECT_EQ(thr_words(), c.words);
    for (const model::MmioAccess& a : model::accesses()) {
        EXPECT_TRUE(a.address == (a.store ? kThr : kLsr)) << std::hex << a.address;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ConsoleWriteTable,
    ::testing::Values(
        WriteCase{"TwoLetters", "AB", {0x41, 0x42}},
        WriteCase{"LoneLf", "\n", {0x0A, 0x0D}},
        WriteCase{"CrLf", "\r\n", {0x0D, 0x0A, 0x0D}},
        WriteCase{"LfCr", "\n\r", {0x0A, 0x0D, 0x0D}},
        WriteCase{"TwoLf", "\n\n", {0x0A, 0x0D, 0x0A, 0x0D}},
        WriteCase{"TwoNuls", std::string("\0\0", 2), {0x00, 0x00}},
        WriteCase{"NulThenLetter", std::string("\0a", 2), {0x00, 0x61}},
        WriteCase{"HighBytesSignWidenedNoCrAfter8A", "\xE9\x8A", {0xFFFFFFE9, 0xFFFFFF8A}},
        WriteCase{"EndOfOutputMarker", std::string("\0", 1), {}}),
    [](const auto& info) { return info.param.name; });

TEST(ConsoleWrite, ArgumentIsNeverInterpreted) {
    for (std::uint32_t argument : {0u, 0xFFFFFFFFu}) {
        model::reset();
        console_write(argument, "x\n", 2);
        EXPECT_EQ(thr_words(), (std::vector<std::uint32_t>{0x78, 0x0A, 0x0D}));
    }
}

TEST(ConsoleWrite, NonPositiveLengthReadsNoByteAndTouchesNoRegister) {
    // A null buffer would crash at the first read.
    for (std::int32_t length : {0, -1, static_cast<std::int32_t>(0x80000000u)}) {
        model::reset();
        EXPECT_EQ(console_write(0, nullptr, length), 0);
        EXPECT_TRUE(model::accesses().empty()) << length;
    }
}

TEST(ConsoleWrite, EndOfOutputMarkerTouchesNoRegister) {
    model::reset();
    console_write(0, "", 1);
    EXPECT_TRUE(model::accesses().empty());
}

// The register traffic of one character, given what the line status register answers.
struct PollCase {
    const char* name;
    std::vector<std::uint32_t> lsr;             // answers in order, then 0x60 (idle)
    std::size_t loads_before_store;
    std::size_t loads_after_store;
};

class UartPutcPolling : public ::testing::TestWithParam<PollCase> {};

TEST_P(UartPutcPolling, WaitsForThreBeforeAndAfterTheStore) {
    const PollCase& c = GetParam();
    model::reset(0x60);
    model::script_reads(kLsr, c.lsr);
    uart_putc('Q');

    const auto& accesses = model::accesses();
    ASSERT_EQ(accesses.size(), c.loads_before_store + 1 + c.loads_after_store);
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const bool is_store = i == c.loads_before_store;
        EXPECT_EQ(accesses[i].store, is_store) << i;
        EXPECT_EQ(accesses[i].address, is_store ? kThr : kLsr) << i;
    }
    EXPECT_EQ(accesses[c.loads_before_store].value, 0x51u);
}

INSTANTIATE_TEST_SUITE_P(
    LineStatus, UartPutcPolling,
    ::testing::Values(
        PollCase{"IdleAtOnce", {}, 1, 1},
        PollCase{"BusyTwiceThenThre", {0x00, 0x00, 0x20}, 3, 1},
        // TEMT alone does not mean the holding register is free.
        PollCase{"TemtWithoutThreKeepsWaiting", {0x40, 0x40, 0x20}, 3, 1},
        PollCase{"BusyAfterTheStore", {0x20, 0x00, 0x01, 0x20}, 1, 3},
        // Other bits are not looked at: data ready and errors do not hold the output back.
        PollCase{"OnlyBit5Counts", {0x3F, 0xDF, 0xFF}, 1, 2}),
    [](const auto& info) { return info.param.name; });

}  // namespace
