// Start-up on the simulated board, from the load address (the executable) and from the link address
// (the raw image): what boot_main receives, what start-up did to coprocessor 0, and the copy with its
// cache maintenance.

#include <gtest/gtest.h>

#include <sstream>

#include "loaders.h"

namespace {

using namespace systest;

constexpr std::uint32_t kCu0 = 0x10000000;
constexpr std::uint32_t kDisplacement = sim::kLoadAddress - sim::kLinkAddress;   // -0x017A0000

// One trace entry without its pc, as a line a diff can show.
std::string line(const sim::TraceEntry& e) {
    std::ostringstream s;
    s << std::hex;
    switch (e.kind) {
        case sim::TraceKind::kMtc0: s << "mtc0 $" << std::dec << e.cp0_reg << "," << e.cp0_sel << " <- 0x" << std::hex << e.value; break;
        case sim::TraceKind::kCache: s << "cache 0x" << e.cache_op << " 0x" << e.address; break;
        case sim::TraceKind::kSync: s << "sync"; break;
        case sim::TraceKind::kEhb: s << "ehb"; break;
    }
    return s.str();
}

std::vector<std::string> lines(const std::vector<sim::TraceEntry>& trace) {
    std::vector<std::string> out;
    for (const sim::TraceEntry& e : trace) out.push_back(line(e));
    return out;
}

std::string mtc0(unsigned reg, std::uint32_t value) {
    return line({.kind = sim::TraceKind::kMtc0, .cp0_reg = reg, .value = value});
}

// Config as the emulated core comes out of reset, read by a three-instruction program.
std::uint32_t config_at_reset() {
    sim::Config c;
    c.image_kind = sim::ImageKind::kRaw;
    c.raw_address = 0x80001000;
    c.image_bytes = {0x40, 0x08, 0x80, 0x00,    // mfc0 t0, $16
                     0x10, 0x00, 0xFF, 0xFF,    // b .
                     0x00, 0x00, 0x00, 0x00};   // nop
    sim::Simulator board(c);
    EXPECT_EQ(board.run().outcome, sim::Outcome::kHalt);
    return board.reg(sim::kT0);
}

struct StartCase {
    const char* name;
    bool from_link_address;
    std::uint32_t status;   // Status as the boot monitor leaves it
};

class Startup : public ::testing::TestWithParam<StartCase> {};

TEST_P(Startup, ReachesBootMainWithTheBoardSetUp) {
    const StartCase& c = GetParam();
    sim::Config config = board_config("sys_demo", c.from_link_address);
    config.status = c.status;
    config.tracing = sim::Tracing::kOn;
    // Garbage everywhere, the data area included: start-up must clear it.
    config.fill = sim::Fill::kRandom;
    config.fill_value = 0x5EED;
    config.breakpoint_symbols = {"boot_main"};
    sim::Simulator board(config);
    const std::uint32_t status_at_entry = board.registers().status;

    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, sim::Outcome::kBreakpoint) << stop.describe();
    const sim::Registers r = board.registers();
    EXPECT_EQ(r.pc, board.symbol("boot_main"));

    // The registers the kernel will get back are as the boot monitor left them.
    expect_boot_monitor_registers(r, config);
    EXPECT_EQ(r.gpr[sim::kSp], board.symbol("_stack_top") - 16);
    EXPECT_EQ(r.gpr[sim::kSp] % 16, 0u);
    // ra: where the probe point ran, in the load region or at its link address.
    EXPECT_EQ(r.gpr[sim::kRa], board.symbol("probe") + (c.from_link_address ? 0 : kDisplacement));

    // Status: CU0 on, interrupts, exception levels and user mode off, every other bit kept.
    const std::uint32_t status_expected = (status_at_entry | kCu0) & ~0x1Fu;
    EXPECT_EQ(r.status, status_expected);

    const std::uint32_t data_area = board.symbol("_data_area_start");
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(board.read_word(data_area + 4 * i), 0u) << "word " << i;

    // The image stands at the link address, byte for byte.
    const std::vector<std::uint8_t> image = read_file(loader_bin("sys_demo"));
    const sim::Comparison copy = board.compare(sim::kLinkAddress, image);
    EXPECT_TRUE(copy.equal) << "first difference at " << copy.first_difference.value_or(0);

    std::vector<std::string> expected = {
        mtc0(18, 0), mtc0(19, 0), mtc0(13, 0), mtc0(12, status_expected), "ehb",
        mtc0(16, (config_at_reset() & ~7u) | 3), mtc0(9, 0), mtc0(11, 0), "ehb"};
    if (!c.from_link_address) {
        // Every line of the copy, written back then dropped from the I-cache; the data area's own
        // line is left alone. Then one SYNC.
        for (std::uint32_t a = sim::kLinkAddress; a < data_area; a += 32) {
            expected.push_back(line({.kind = sim::TraceKind::kCache, .cache_op = 0x15, .address = a}));
            expected.push_back(line({.kind = sim::TraceKind::kCache, .cache_op = 0x10, .address = a}));
        }
        expected.push_back("sync");
    }
    EXPECT_EQ(lines(board.trace()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, Startup,
    ::testing::Values(
        // BEV and all interrupt masks set, IE, EXL, ERL and both KSU bits set, CU0 clear.
        StartCase{"LoadAddressEveryModeBitSet", false, 0x0040FF1F},
        StartCase{"LinkAddressEveryModeBitSet", true, 0x0040FF1F},
        StartCase{"LoadAddressStatusZero", false, 0x00000000},
        StartCase{"LinkAddressStatusZero", true, 0x00000000},
        StartCase{"LoadAddressBootMonitorDefault", false, sim::kDefaultStatus}),
    [](const auto& info) { return info.param.name; });

// Before the data area is cleared, start-up at the link address touches no memory: nothing of
// the garbage behind the image moves, and the bytes the executable would have put at the load
// address are still garbage.
TEST(StartupAtLinkAddress, MakesNoCopy) {
    sim::Config config = board_config("sys_demo", true);
    config.fill = sim::Fill::kPattern;
    config.fill_value = 0xDEADBEEF;
    config.breakpoint_symbols = {"boot_main"};
    sim::Simulator board(config);
    ASSERT_EQ(board.run().outcome, sim::Outcome::kBreakpoint);
    for (std::uint32_t a = sim::kLoadAddress; a < sim::kLoadAddress + 4096; a += 4) {
        ASSERT_EQ(board.read_word(a), 0xDEADBEEFu) << std::hex << a;
    }
}

}  // namespace
