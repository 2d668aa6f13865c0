// The boot sequence on the simulated board: the console, the decoded image, the cache maintenance
// over it and the hand-off, for sound streams and for every way a stream is refused or fails.

#include <gtest/gtest.h>

#include "loaders.h"

namespace {

using namespace systest;

// The CACHE operations boot_main made after start-up, as (op, address) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> image_cache_ops(sim::Simulator& board) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ops;
    const std::uint32_t code_end = board.symbol("_rodata_start");
    for (const sim::TraceEntry& e : entries(board.trace(), sim::TraceKind::kCache)) {
        if (e.pc >= board.symbol("boot_sequence") && e.pc < code_end) ops.push_back({e.cache_op, e.address});
    }
    return ops;
}

// The demo kernel booted from either start address: same console, same hand-off but for ra.
class DemoBoot : public ::testing::TestWithParam<bool> {};

TEST_P(DemoBoot, HandsOffWithTheArgumentsAndTheImageInPlace) {
    const bool from_link_address = GetParam();
    sim::Config config = board_config("sys_demo", from_link_address);
    config.tracing = sim::Tracing::kOn;
    config.fill = sim::Fill::kRandom;
    config.fill_value = 77;
    config.breakpoint_symbols = {"boot_main"};
    sim::Simulator board(config);

    ASSERT_EQ(board.run().outcome, sim::Outcome::kBreakpoint);
    const std::uint32_t ra_at_boot_main = board.reg(sim::kRa);
    const std::uint32_t sp_at_boot_main = board.reg(sim::kSp);

    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, sim::Outcome::kHandoff) << stop.describe();
    const sim::Registers r = board.registers();
    EXPECT_EQ(r.pc, sim::kLoadAddress);
    expect_boot_monitor_registers(r, config);
    EXPECT_EQ(r.gpr[sim::kSp], sp_at_boot_main);
    EXPECT_EQ(r.gpr[sim::kRa], ra_at_boot_main);
    // Interrupts are still off when the kernel starts.
    EXPECT_EQ(r.status & 0x1Fu, 0u);

    EXPECT_EQ(board.console(), wire(kBanner + kSuccessTail));
    const sim::Comparison image = board.compare_file(QUORVEL_DEMO_KERNEL_BIN);
    EXPECT_TRUE(image.equal) << "first difference at " << image.first_difference.value_or(0);

    // Every line of the image written back and invalidated, ascending, and no barrier after it.
    const std::uint32_t size = static_cast<std::uint32_t>(image.length);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::uint32_t a = sim::kLoadAddress; a <= ((sim::kLoadAddress + size - 1) & ~31u); a += 32) {
        expected.push_back({0x15, a});
        expected.push_back({0x10, a});
    }
    EXPECT_EQ(image_cache_ops(board), expected);
    const auto& trace = board.trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().kind, sim::TraceKind::kCache);

    // The deepest call chain stays within 512 bytes of the first stack pointer.
    ASSERT_TRUE(board.handoff()->lowest_sp.has_value());
    EXPECT_GE(*board.handoff()->lowest_sp, sp_at_boot_main - 512);

    // The demo kernel shows what it was handed.
    const sim::Stop halt = board.run();
    EXPECT_EQ(halt.outcome, sim::Outcome::kHalt) << halt.describe();
    EXPECT_TRUE(halt.in_kernel);
    EXPECT_EQ(board.console(),
              wire(kBanner + kSuccessTail +
                   "Demo kernel: a0=00000000 a1=ffffffff a2=8f00a5c3 a3=12345678\nDemo kernel: halting.\n"));
}

INSTANTIATE_TEST_SUITE_P(StartAddress, DemoBoot, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromLinkAddress" : "FromLoadAddress"; });

// Sound streams of every size the line arithmetic cares about: the maintenance covers exactly the
// lines that hold the header's image_size bytes, whatever the stream wrote.
struct SoundCase {
    const char* stream;
    std::uint32_t lines;   // cache lines maintained after decoding, where worked out by hand
    std::uint32_t ram_mib;
};

// The low half of the uncompressed size in a stream's header.
std::uint32_t header_size(const std::string& stream) {
    const std::vector<std::uint8_t> s = read_file(std::string(QUORVEL_STREAM_DIR) + "/" + stream + ".lzma");
    return s[5] | s[6] << 8 | s[7] << 16 | static_cast<std::uint32_t>(s[8]) << 24;
}

class SoundStream : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundStream, DecodesAndMaintainsTheImageLines) {
    const SoundCase& c = GetParam();
    sim::Config config = board_config(std::string("sys_") + c.stream);
    config.tracing = sim::Tracing::kOn;
    config.ram_bytes = c.ram_mib << 20;
    sim::Simulator board(config);
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, sim::Outcome::kHandoff) << stop.describe();
    EXPECT_EQ(board.console(), wire(kBanner + kSuccessTail));

    const sim::Comparison image = board.compare_file(stream_expected(c.stream));
    EXPECT_TRUE(image.equal) << "first difference at " << image.first_difference.value_or(0);

    const std::uint32_t size = header_size(c.stream);
    const std::uint32_t lines = (size + 31) / 32;
    if (c.lines != 0) {
        EXPECT_EQ(lines, c.lines);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::uint32_t i = 0; i < lines; ++i) {
        expected.push_back({0x15, sim::kLoadAddress + 32 * i});
        expected.push_back({0x10, sim::kLoadAddress + 32 * i});
    }
    EXPECT_EQ(image_cache_ops(board), expected);
    EXPECT_EQ(board.reg(sim::kA1), 0xFFFFFFFFu);
    if (std::string(c.stream) == "end_marker_early") {
        EXPECT_LT(image.length, size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SoundStream,
    ::testing::Values(SoundCase{"size1", 1, 32}, SoundCase{"size32", 1, 32}, SoundCase{"size33", 2, 32},
                      SoundCase{"size64", 2, 32}, SoundCase{"size65", 3, 32},
                      // An end marker ends the data before the header's size: the maintenance still
                      // covers the header's size.
                      SoundCase{"end_marker_early", 0, 32},
                      // The first data byte is never looked at.
                      SoundCase{"first_byte_ff", 0, 32},
                      // lc 8, lp 4, pb 4: the largest workspace, on a board with room for it.
                      SoundCase{"props224", 0, 64}),
    [](const auto& info) { return info.param.stream; });

// Refused before decoding, or failing during it: exactly these texts, then the halt, in the loader,
// with no cache maintenance over the image.
struct FailCase {
    const char* stream;
    const std::string* tail;
};

class FailingStream : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailingStream, PrintsWhyAndHalts) {
    const FailCase& c = GetParam();
    sim::Config config = board_config(std::string("sys_") + c.stream);
    config.tracing = sim::Tracing::kOn;
    sim::Simulator board(config);
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, sim::Outcome::kHalt) << stop.describe();
    EXPECT_FALSE(board.handoff().has_value());
    EXPECT_GE(stop.pc, sim::kLinkAddress);
    EXPECT_LT(stop.pc, board.symbol("_rodata_start"));
    EXPECT_EQ(board.console(), wire(kBanner + *c.tail));
    EXPECT_TRUE(image_cache_ops(board).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FailingStream,
    ::testing::Values(FailCase{"props225", &kRefusalTail},
                      FailCase{"size0", &kRefusalTail},
                      FailCase{"size_over", &kRefusalTail},
                      FailCase{"size_unknown", &kRefusalTail},
                      FailCase{"short12", &kRefusalTail},
                      FailCase{"truncated", &kFailureTail},
                      FailCase{"cut_header_plus4", &kFailureTail},
                      FailCase{"match_too_far", &kFailureTail}),
    [](const auto& info) { return info.param.stream; });

}  // namespace
