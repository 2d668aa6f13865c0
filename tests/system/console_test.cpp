// The console on the wire, from the real MIPS build: each character one 32-bit store of its
// sign-widened value, a CR right after every LF, and the line status register polled around each.

#include <gtest/gtest.h>

#include "loaders.h"

namespace {

using namespace systest;

TEST(ConsoleOnTheWire, EveryStoreIsAPolledSignWidenedCharacter) {
    sim::Config config = board_config("sys_demo");
    // The UART is busy now and then: twice before the first character, once after it.
    config.lsr_script = {0x00, 0x00, 0x20, 0x00, 0x60};
    sim::Simulator board(config);
    ASSERT_EQ(board.run().outcome, sim::Outcome::kHandoff);

    const std::vector<std::uint32_t>& words = board.thr_words();
    ASSERT_EQ(board.console(), wire(kBanner + kSuccessTail));
    ASSERT_EQ(words.size(), board.console().size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto byte = static_cast<std::int8_t>(words[i] & 0xFF);
        EXPECT_EQ(words[i], static_cast<std::uint32_t>(static_cast<std::int32_t>(byte))) << i;
        if (i > 0 && words[i - 1] == '\n') {
            EXPECT_EQ(words[i], '\r') << i;
        }
        if (words[i] == '\r') {
            EXPECT_EQ(words[i - 1], '\n') << i;
        }
    }

    // The access pattern: LSR until THRE, the store, LSR until THRE again, for every character.
    const std::vector<sim::UartAccess>& accesses = board.uart_accesses();
    ASSERT_GE(accesses.size(), 5u);
    EXPECT_EQ(accesses[0].kind, sim::UartKind::kLsrLoad);
    EXPECT_EQ(accesses[1].kind, sim::UartKind::kLsrLoad);
    EXPECT_EQ(accesses[2].kind, sim::UartKind::kLsrLoad);
    EXPECT_EQ(accesses[3].kind, sim::UartKind::kThrStore);   // after the third load, the first with THRE
    EXPECT_EQ(accesses[4].kind, sim::UartKind::kLsrLoad);
    EXPECT_EQ(accesses[5].kind, sim::UartKind::kLsrLoad);    // busy once after the store
    bool thre_seen = false;   // since the last store
    for (std::size_t i = 3; i < accesses.size(); ++i) {
        const sim::UartAccess& a = accesses[i];
        ASSERT_NE(a.kind, sim::UartKind::kOther) << i;
        EXPECT_EQ(a.address, a.kind == sim::UartKind::kThrStore ? 0xB8020000u : 0xB8020014u) << i;
        if (a.kind == sim::UartKind::kThrStore) {
            if (i > 3) {
                EXPECT_TRUE(thre_seen) << "store " << i << " without THRE read after the last one";
            }
            EXPECT_EQ(accesses[i - 1].kind, sim::UartKind::kLsrLoad) << i;
            EXPECT_NE(accesses[i - 1].value & 0x20, 0u) << i;
            thre_seen = false;
        } else if (a.value & 0x20) {
            thre_seen = true;
        }
    }
    EXPECT_EQ(accesses.back().kind, sim::UartKind::kLsrLoad);
    EXPECT_TRUE(thre_seen);
    const sim::UartCounts counts = board.uart_counts();
    EXPECT_EQ(counts.thr_stores, words.size());
    EXPECT_EQ(counts.other, 0u);
}

// The loader prints ASCII only; the console objects it is built from, run alone, show the rest.
TEST(ConsoleOnTheWire, BytesAboveSevenFAreStoredSignWidened) {
    sim::Config config;
    config.image_path = QUORVEL_CONSOLE_PROBE;
    config.image_kind = sim::ImageKind::kRaw;
    config.raw_address = 0x80100000;
    sim::Simulator board(config);
    ASSERT_EQ(board.run().outcome, sim::Outcome::kHalt);
    // 0xE9 0x8A LF 0x7F 0x80, then the end-of-output marker, which sends nothing.
    EXPECT_EQ(board.thr_words(),
              (std::vector<std::uint32_t>{0xFFFFFFE9, 0xFFFFFF8A, 0x0A, 0x0D, 0x7F, 0xFFFFFF80}));
}

}  // namespace
