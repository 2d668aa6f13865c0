// A kernel-sized image: 16 MiB of MIPS code and data, decoded on the emulated core and entered.

#include <gtest/gtest.h>

#include "loaders.h"

namespace {

using namespace systest;

TEST(BigKernel, DecodesSixteenMebibytesByteForByteAndHandsOff) {
    sim::Config config = board_config("sys_big");
    sim::Simulator board(config);
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, sim::Outcome::kHandoff) << stop.describe();
    EXPECT_EQ(board.console(), wire(kBanner + kSuccessTail));
    const sim::Comparison image = board.compare_file(QUORVEL_KERNEL_LIKE_BIN);
    EXPECT_EQ(image.length, 16u << 20);
    EXPECT_TRUE(image.equal) << "first difference at " << image.first_difference.value_or(0);
    const sim::Registers r = board.registers();
    expect_boot_monitor_registers(r, config);
    EXPECT_EQ(r.gpr[sim::kSp], board.symbol("_stack_top") - 16);
}

}  // namespace
