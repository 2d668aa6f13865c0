// The simulated board, driven through its library by the small programs beside this file.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/elf.h"
#include "sim/sim.h"

namespace {

using sim::Access;
using sim::Outcome;

// The directory comes from a macro that must expand to something a std::string can be built from.
// The slash is added here, so "uart.elf" becomes the directory, "/" and "uart.elf".
std::string program(const std::string& file) { return std::string(QUORVEL_SIM_PROGRAMS) + "/" + file; }

// A program's ELF, its own symbols, a0 chosen, and a budget no test needs to reach.
sim::Config config_for(const std::string& name, std::uint32_t a0 = sim::default_gprs()[sim::kA0]) {
    sim::Config config;
    config.image_path = program(name + ".elf");
    // The ELF serves as its own symbol file, so board.symbol() and breakpoint_symbols name places
    // in the very program that runs.
    config.symbols_path = config.image_path;
    config.gpr[sim::kA0] = a0;
    // The longest count checked below is 6003 instructions, far under this limit. A program that
    // misses its stop then ends with a budget outcome instead of hanging the test.
    config.budget = 1'000'000;
    return config;
}

// Instructions executed before the given symbol's instruction first runs.
std::uint64_t instructions_before(sim::Config config, const std::string& symbol) {
    // config is a by-value copy, so this breakpoint stays out of the caller's configuration. The
    // callers use the result as a baseline for a second board that runs the same program without
    // the breakpoint.
    config.breakpoint_symbols = {symbol};
    sim::Simulator board(config);
    const sim::Stop stop = board.run();
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion needs a function returning
    // void and this one returns a count.
    EXPECT_EQ(stop.outcome, Outcome::kBreakpoint) << stop.describe();
    return board.instructions();
}

// --- UART -------------------------------------------------------------------------------------------

TEST(Uart, RecordsEveryThrWordWithItsSignWidenedValue) {
    sim::Simulator board(config_for("uart"));
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, Outcome::kHalt) << stop.describe();
    EXPECT_EQ(stop.pc, board.symbol("done"));
    // 0xE9 and 0x8A have bit 7 set, so as signed bytes they widen to 0xFFFFFFE9 and 0xFFFFFF8A.
    // The 0x0A is followed by a 0x0D, while 0x8A is not, although its low seven bits are the same
    // as LF's.
    EXPECT_EQ(board.thr_words(),
              (std::vector<std::uint32_t>{0x4F, 0x4B, 0x0A, 0x0D, 0xFFFFFFE9, 0xFFFFFF8A, 0x00, 0x7F}));
    // The length is given because the text holds a NUL: built from the pointer alone, the string
    // would end after six bytes and lose the last two.
    EXPECT_EQ(board.console(), std::string("OK\n\r\xe9\x8a\0\x7f", 8));
    EXPECT_EQ(board.uart_counts().thr_stores, 8u);
    // Sixteen loads for eight stores: with the default line status one load before and one after
    // each store are enough.
    EXPECT_EQ(board.uart_counts().lsr_loads, 16u);
    EXPECT_EQ(board.uart_counts().other, 0u);
}

TEST(Uart, LineStatusAnswersFromItsScriptThenTheFallback) {
    sim::Config config = config_for("uart");
    // The first three answers serve the wait before 'O', the next two the wait after it. The
    // script is then used up, and the fallback 0x20 answers the remaining loads at once.
    config.lsr_script = {0x00, 0x00, 0x20, 0x40, 0x60};
    config.lsr_fallback = 0x20;
    sim::Simulator board(config);
    ASSERT_EQ(board.run().outcome, Outcome::kHalt);

    // The first store follows the third load; after it 0x40 (TEMT without THRE) keeps the wait going.
    using K = sim::UartKind;
    // The access size has no field here because it is the same for the whole table; the loop below
    // compares it with 4.
    struct Seen {
        K kind;
        std::uint32_t address;
        std::uint32_t value;
    };
    const Seen expected[] = {
        {K::kLsrLoad, 0xB8020014, 0x00}, {K::kLsrLoad, 0xB8020014, 0x00}, {K::kLsrLoad, 0xB8020014, 0x20},
        {K::kThrStore, 0xB8020000, 0x4F}, {K::kLsrLoad, 0xB8020014, 0x40}, {K::kLsrLoad, 0xB8020014, 0x60},
        {K::kLsrLoad, 0xB8020014, 0x20}, {K::kThrStore, 0xB8020000, 0x4B}, {K::kLsrLoad, 0xB8020014, 0x20},
    };
    const auto& log = board.uart_accesses();
    // The table covers just the first nine accesses of a longer log, hence "at least". It has to
    // be fatal, since the loop indexes log up to the table's size.
    ASSERT_GE(log.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(log[i].kind, expected[i].kind) << "access " << i;
        EXPECT_EQ(log[i].address, expected[i].address) << "access " << i;
        EXPECT_EQ(log[i].value, expected[i].value) << "access " << i;
        EXPECT_EQ(log[i].size, 4u) << "access " << i;
    }
    // Every store is preceded and followed by a load that answered THRE.
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != K::kThrStore) continue;
        // Both neighbours are read next. At i == 0 the unsigned i - 1 would wrap round, and at the
        // last entry i + 1 would lie past the end.
        ASSERT_TRUE(i > 0 && i + 1 < log.size()) << "store " << i << " at an end of the log";
        EXPECT_EQ(log[i - 1].kind, K::kLsrLoad);
        EXPECT_NE(log[i - 1].value & sim::kLsrThre, 0u);
        // The value is left out here: after the first store the next load answers 0x40, and THRE
        // comes with the load after that.
        EXPECT_EQ(log[i + 1].kind, K::kLsrLoad);
    }
}

TEST(Uart, AnyOtherAccessStopsTheRunAfterItsBlock) {
    // a0 picks the access that the program makes, and the label of that instruction carries the
    // same number: a0 = 2 runs the store at "u2". A new row needs a matching label in the program.
    struct Case {
        std::uint32_t a0;
        std::uint32_t address;
        unsigned size;
        Access access;
    };
    const Case cases[] = {
        {0, 0xB8020000, 1, Access::kWrite},   // a byte store to THR
        {1, 0xB8020000, 4, Access::kRead},    // a load from offset 0
        {2, 0xB8020014, 4, Access::kWrite},   // a store to LSR
        {3, 0x98020014, 4, Access::kRead},    // LSR through the cached segment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("a0 = " + std::to_string(c.a0));
        const std::string at = "u" + std::to_string(c.a0);
        const std::uint64_t before = instructions_before(config_for("uart_bad", c.a0), at);
        sim::Simulator board(config_for("uart_bad", c.a0));
        const sim::Stop stop = board.run();
        ASSERT_EQ(stop.outcome, Outcome::kBadUartAccess) << stop.describe();
        EXPECT_EQ(stop.address, c.address);
        EXPECT_EQ(stop.size, c.size);
        EXPECT_EQ(stop.access, c.access);
        // The block runs on past the access, yet the stop still names the exact instruction, not
        // the block's start or end.
        EXPECT_TRUE(stop.pc_known);
        EXPECT_EQ(stop.pc, board.symbol(at));
        EXPECT_FALSE(stop.resumable);
        // Its block (the access, a nop, the branch and its delay slot) ran to its end.
        EXPECT_EQ(board.instructions(), before + 4);
        EXPECT_TRUE(board.thr_words().empty());
        EXPECT_EQ(board.uart_counts().other, 1u);
        // This stop cannot be resumed, so a second run() on the same board has to throw rather
        // than carry on from a half-finished state.
        EXPECT_THROW(board.run(), sim::Error);
    }
}

// --- the boot monitor and the hand-off ----------------------------------------------------------------

TEST(Handoff, StopsAtTheLoadAddressWithEveryRegisterAsTheLoaderLeftIt) {
    sim::Config config = config_for("handoff");
    // Adding the register number gives each saved register a value of its own, so a swap between
    // two of them shows up as well as an overwrite.
    for (unsigned n = sim::kS0; n <= sim::kS7; ++n) config.gpr[n] = 0x5000 + n;
    config.gpr[sim::kA0] = 0;
    config.gpr[sim::kA1] = 0xFFFFFFFF;
    config.gpr[sim::kA2] = 0x12345678;
    config.gpr[sim::kA3] = 0x80000000;
    config.gpr[sim::kGp] = 0x9000;
    config.gpr[sim::kFp] = 0x9001;
    config.gpr[sim::kK0] = 0x9002;
    config.gpr[sim::kK1] = 0x9003;
    config.gpr[sim::kSp] = 0x9004;
    config.gpr[sim::kRa] = 0x9005;
    sim::Simulator board(config);

    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, Outcome::kHandoff) << stop.describe();
    EXPECT_EQ(stop.pc, sim::kLoadAddress);
    EXPECT_TRUE(stop.resumable);
    EXPECT_FALSE(stop.in_kernel);
    // The record is dereferenced on the next line, so its absence has to end the test here.
    ASSERT_TRUE(board.handoff());
    // Held in a local of its own, so the checks on it do not depend on the second run() further
    // down.
    const sim::Handoff handoff = *board.handoff();
    EXPECT_EQ(handoff.registers.pc, sim::kLoadAddress);
    // Starts at 1 because $zero is hard-wired to 0 and cannot carry a value across the hand-off.
    for (unsigned n = 1; n < 32; ++n) {
        // These six are the registers the loader in this program writes. The others, including
        // those left at their defaults above, must still hold what the configuration gave them.
        const bool set_by_the_loader = (n >= sim::kT0 && n <= sim::kT3) || n == sim::kT8 || n == sim::kT9;
        if (!set_by_the_loader) {
            EXPECT_EQ(handoff.registers.gpr[n], config.gpr[n]) << sim::gpr_name(n);
        }
    }
    EXPECT_EQ(handoff.registers.gpr[sim::kT0], 0x10u);
    EXPECT_EQ(handoff.registers.gpr[sim::kT3], 0x13u);
    // _start's five instructions, then the loader's ten.
    EXPECT_EQ(handoff.instructions, 15u);
    EXPECT_EQ(board.instructions(), 15u);
    EXPECT_EQ(handoff.console_words, 0u);

    // On into the kernel: _start again, then the kernel's block: three instructions and one pass of
    // its halt loop, which is only seen as one when it begins a block of its own.
    const sim::Stop end = board.run();
    ASSERT_EQ(end.outcome, Outcome::kHalt) << end.describe();
    EXPECT_EQ(end.pc, board.symbol("kernel_halt"));
    EXPECT_TRUE(end.in_kernel);
    EXPECT_EQ(board.console(), "K");
    // 15 up to the hand-off, 5 for _start running again, and 5 for the kernel: three instructions
    // plus a branch and its delay slot, 25 in all.
    EXPECT_EQ(board.instructions(), 15u + 5u + 5u);
    // The record keeps the count from the moment of the hand-off, though the board's own total has
    // moved on to 25.
    EXPECT_EQ(board.handoff()->instructions, 15u);
}

TEST(Handoff, RunKernelRecordsTheHandoffAndGoesOn) {
    sim::Config config = config_for("handoff");
    // With this set, one run() passes the load address without stopping and ends at the kernel's
    // halt, where the test above needed two calls.
    config.run_kernel = true;
    sim::Simulator board(config);
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, Outcome::kHalt) << stop.describe();
    EXPECT_TRUE(stop.in_kernel);
    ASSERT_TRUE(board.handoff());
    EXPECT_EQ(board.handoff()->instructions, 15u);
    EXPECT_EQ(board.console(), "K");
}

TEST(Handoff, RawImageRunsFromTheLinkAddress) {
    // Built by hand instead of with config_for: a raw image has no ELF header to give an entry and
    // no symbol table, so the kind is stated and the entry must come out as the link address.
    sim::Config config;
    config.image_path = program("raw.bin");
    config.image_kind = sim::ImageKind::kRaw;
    sim::Simulator board(config);
    EXPECT_EQ(board.entry(), sim::kLinkAddress);
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, Outcome::kHandoff) << stop.describe();
    EXPECT_EQ(board.registers().gpr[sim::kT1], 0x5EED1E55u);   // it read a word of its own
    EXPECT_EQ(board.instructions(), 6u);
}

TEST(Handoff, IsAFaultWhenTheKernelsFirstLineIsNotCoherent) {
    sim::Simulator board(config_for("dirty_entry"));
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, Outcome::kCoherenceFault) << stop.describe();
    EXPECT_EQ(stop.address, sim::kLoadAddress);
    EXPECT_TRUE(stop.dirty);
    EXPECT_TRUE(stop.in_kernel);
    // The hand-off is recorded before the kernel's first line is judged, so a run can have both a
    // hand-off and a fault.
    EXPECT_TRUE(board.handoff());
}

TEST(Handoff, FirstIncoherentLineNamesALineStoredInto) {
    // handoff.S keeps its flag in the load region, at 0x80060060; nothing writes it back.
    sim::Simulator board(config_for("handoff"));
    ASSERT_EQ(board.run().outcome, Outcome::kHandoff);
    // 0x60 bytes end at 0x8006005F, one byte short of the flag's line, so nothing is found. With
    // 0x80 bytes the range takes in that line.
    EXPECT_EQ(board.first_incoherent_line(sim::kLoadAddress, 0x60), std::nullopt);
    EXPECT_EQ(board.first_incoherent_line(sim::kLoadAddress, 0x80), 0x80060060u);
    // Asked through the uncached segment, the same line is reported with an address in that
    // segment, not as 0x80060060.
    EXPECT_EQ(board.first_incoherent_line(0xA0060000, 0x80), 0xA0060060u);
}

// --- stops ------------------------------------------------------------------------------------------

TEST(Halt, StopsAtEachFormOfABranchToItself) {
    for (std::uint32_t form = 0; form < 4; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        sim::Simulator board(config_for("halt", form));
        const sim::Stop stop = board.run();
        ASSERT_EQ(stop.outcome, Outcome::kHalt) << stop.describe();
        // The stop names the branch itself, not its delay slot, whichever of the four forms a0
        // selects.
        EXPECT_EQ(stop.pc, board.symbol("form_" + std::to_string(form)));
        EXPECT_FALSE(stop.resumable);
    }
}

TEST(Count, IsExactForAKnownLoop) {
    sim::Simulator board(config_for("count"));
    ASSERT_EQ(board.run().outcome, Outcome::kHalt);
    EXPECT_EQ(board.instructions(), 3u + 6u * 1000u);   // set-up, then 1000 passes of six
    EXPECT_EQ(board.registers().gpr[sim::kT0], 1000u);
}

TEST(Budget, StopsBeforeTheBlockThatWouldPassItAndCanGoOn) {
    sim::Config config = config_for("count");
    config.budget = 1000;
    sim::Simulator board(config);
    const sim::Stop stop = board.run();
    ASSERT_EQ(stop.outcome, Outcome::kBudget) << stop.describe();
    EXPECT_TRUE(stop.resumable);
    // Blocks run whole, so the count moves in steps of six: 3 + 6 * 166 = 999 still fits, while
    // another pass would make 1005.
    EXPECT_LE(board.instructions(), 1000u);
    EXPECT_GT(board.instructions(), 1000u - 6u);
    // Holds because the stop falls between passes, where $t0 equals the number of passes finished.
    EXPECT_EQ(board.instructions(), 3u + 6u * board.registers().gpr[sim::kT0]);

    board.set_budget(1'000'000);
    ASSERT_EQ(board.run().outcome, Outcome::kHalt);
    // The total carries over from the first run and equals that of an uninterrupted one, so no
    // instruction was lost or run twice at the budget stop.
    EXPECT_EQ(board.instructions(), 3u + 6u * 1000u);
}

TEST(Breakpoint, BySymbolStopsBeforeItsInstructionEachTimeWithExactCounts) {
    sim::Config config = config_for("count");
    config.breakpoint_symbols = {"loop_middle"};   // inside a block, behind sw and addiu
    sim::Simulator board(config);
    for (std::uint32_t pass = 1; pass <= 3; ++pass) {
        // Calling run() again from the breakpoint must move on and stop one pass later; stopping
        // at once in the same place would leave $t0 unchanged and fail the check on pass 2.
        const sim::Stop stop = board.run();
        ASSERT_EQ(stop.outcome, Outcome::kBreakpoint) << stop.describe();
        EXPECT_EQ(stop.pc, board.symbol("loop_middle"));
        EXPECT_EQ(board.registers().pc, board.symbol("loop_middle"));
        EXPECT_EQ(board.registers().gpr[sim::kT0], pass);   // the addiu before it ran, the one after not
        // $t2 is advanced later in the pass than the breakpoint, so it lags by one step:
        // 0x80100000 on pass 1 and 0x80100008 on pass 3.
        EXPECT_EQ(board.registers().gpr[sim::kT2], 0x80100000u + 4 * (pass - 1));
        // Two instructions of the current pass have run, even though the block is cut in the
        // middle. On pass 3 that gives 3 + 2 + 12 = 17.
        EXPECT_EQ(board.instructions(), 3u + 2u + 6u * (pass - 1));
    }
}

TEST(Breakpoint, ByAddressAndRefusedWhereNoRunCouldStopCleanly) {
    sim::Config config = config_for("count");
    // Read straight from the symbol file, since the address has to be in the configuration before
    // a board exists to ask.
    const std::uint32_t done = sim::read_symbols(config.symbols_path).at("done");
    config.breakpoints = {done};
    {
        sim::Simulator board(config);
        const sim::Stop stop = board.run();
        EXPECT_EQ(stop.outcome, Outcome::kBreakpoint) << stop.describe();
        EXPECT_EQ(board.instructions(), 3u + 6u * 1000u);
    }
    config.breakpoints = {done - 4};   // the delay slot of the loop's bne
    // The refusal comes from the constructor, before anything runs. The braces matter: as a
    // statement, sim::Simulator(config) with parentheses would declare a new variable named config
    // instead of building a board from this one.
    EXPECT_THROW(sim::Simulator{config}, sim::Error);
    // Instructions are four bytes long and aligned, so no instruction begins two bytes past a
    // label.
    config.breakpoints = {done + 2};
    EXPECT_THROW(sim::Simulator{config}, sim::Error);
    // Where the boot monitor loaded nothing, what RAM holds is no code yet (a loader copies its code
    // there first), even when it reads as a branch: the word before is judged when it is reached.
    config.fill = sim::Fill::kPattern;
    config.fill_value = 0x10000000;    // beq $zero, $zero
    config.breakpoints = {0x80100004};
    EXPECT_NO_THROW(sim::Simulator{config});
    // Cleared so that the unknown symbol alone can cause the throw below.
    config.breakpoints = {};
    config.breakpoint_symbols = {"nowhere"};
    EXPECT_THROW(sim::Simulator{config}, sim::Error);
}

TEST(Faults, StopAtTheFaultingInstructionWithItsAddressAndKind) {
    // An exception of -1 goes with the outcomes that are not processor exceptions. An address of 0
    // means there is none to compare, as for syscall and break.
    struct Case {
        std::uint32_t a0;
        Outcome outcome;
        int exception;
        std::uint32_t address;
        Access access;
    };
    // Values 2 and 7 are left out because their counts or pc follow other rules; the next test
    // takes them.
    const Case cases[] = {
        {0, Outcome::kUnmapped, -1, 0x88000004, Access::kRead},
        {1, Outcome::kUnmapped, -1, 0x84000000, Access::kWrite},
        {3, Outcome::kException, 26, 0x00100000, Access::kRead},    // TLBL: kuseg has no TLB entry
        {4, Outcome::kException, 13, 0x80100002, Access::kWrite},   // AdES: misaligned
        {5, Outcome::kException, 17, 0, Access::kRead},             // syscall
        {6, Outcome::kException, 18, 0, Access::kRead},             // break
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("a0 = " + std::to_string(c.a0));
        const std::string at = "f" + std::to_string(c.a0);
        const std::uint64_t before = instructions_before(config_for("fault", c.a0), at);
        sim::Simulator board(config_for("fault", c.a0));
        const sim::Stop stop = board.run();
        ASSERT_EQ(stop.outcome, c.outcome) << stop.describe();
        EXPECT_EQ(stop.exception, c.exception);
        EXPECT_TRUE(stop.pc_known);
        EXPECT_EQ(stop.pc, board.symbol(at));
        if (c.address != 0) {
            EXPECT_EQ(stop.address, c.address);
            EXPECT_EQ(stop.access, c.access);
        }
        // The faulting instruction is not counted, so the total equals the baseline exactly,
        // unlike a bad UART access, whose block is counted to its end.
        EXPECT_EQ(board.instructions(), before);
        EXPECT_FALSE(stop.resumable);
        EXPECT_THROW(board.run(), sim::Error);
    }
}

TEST(Faults, FetchOutsideRamAndInstructionsThatCannotBeNamed) {
    {
        const std::uint64_t before = instructions_before(config_for("fault", 2), "f2");
        sim::Simulator board(config_for("fault", 2));
        const sim::Stop stop = board.run();
        ASSERT_EQ(stop.outcome, Outcome::kUnmapped) << stop.describe();
        EXPECT_EQ(stop.access, Access::kFetch);
        // The address is the jump's target: the jump itself succeeds, and it is the fetch that
        // follows which fails.
        EXPECT_EQ(stop.address, 0x8F000000u);
        EXPECT_EQ(board.instructions(), before + 2);   // the jr and its delay slot
    }
    {
        // A reserved instruction: the stop names its block, which the count includes.
        sim::Simulator board(config_for("fault", 7));
        const sim::Stop stop = board.run();
        ASSERT_EQ(stop.outcome, Outcome::kException) << stop.describe();
        EXPECT_EQ(stop.exception, 20);
        EXPECT_FALSE(stop.pc_known);
        // With the exact instruction unknown, pc is the start of the block, here one instruction
        // ahead of the reserved one at f7.
        EXPECT_EQ(stop.pc, board.symbol("f7") - 4);
    }
}

// --- the coherence model ------------------------------------------------------------------------------

TEST(Coherence, CodeRunsOnlyFromLinesWrittenBackThenInvalidated) {
    // The model and tracing switches are independent. The last two rows pin this down: without the
    // model an unmaintained copy runs to its halt, and with tracing off the cache operations still
    // count towards coherence.
    struct Case {
        const char* what;
        std::uint32_t a0;
        bool model;
        sim::Tracing tracing;
        Outcome outcome;
        std::uint32_t address;   // the halt, or the line at fault
        bool dirty;
    };
    constexpr auto kOn = sim::Tracing::kOn;
    constexpr auto kFault = Outcome::kCoherenceFault;
    // dirty tells two faults apart. It is true where cached stores were not written back, and
    // false where the bytes did reach memory but the line was not invalidated afterwards, as after
    // an uncached copy or a write back that comes last.
    const Case cases[] = {
        {"no maintenance", 0, true, kOn, kFault, 0x80100000, true},
        {"write back, then invalidate", 1, true, kOn, Outcome::kHalt, 0x80100028, false},
        {"invalidate, then write back", 2, true, kOn, kFault, 0x80100000, false},
        {"write back only", 3, true, kOn, kFault, 0x80100000, false},
        {"uncached copy, uncached fetch", 4, true, kOn, Outcome::kHalt, 0xA0100028, false},
        {"uncached copy, cached fetch", 5, true, kOn, kFault, 0x80100000, false},
        {"data stored beside the code", 6, true, kOn, Outcome::kHalt, 0x80100028, false},
        {"a store over the code", 7, true, kOn, kFault, 0x80100020, true},
        {"no maintenance, model off", 0, false, kOn, Outcome::kHalt, 0x80100028, false},
        {"maintenance with tracing off", 1, true, sim::Tracing::kOff, Outcome::kHalt, 0x80100028, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Config config = config_for("coherence", c.a0);
        config.coherence = c.model;
        config.tracing = c.tracing;
        sim::Simulator board(config);
        const sim::Stop stop = board.run();
        ASSERT_EQ(stop.outcome, c.outcome) << stop.describe();
        if (c.outcome == Outcome::kHalt) {
            EXPECT_EQ(stop.pc, c.address);
            // The copied code prints this letter, so it shows that the copy really ran rather than
            // the program halting somewhere earlier.
            EXPECT_EQ(board.console(), "R");
        } else {
            EXPECT_EQ(stop.address, c.address);
            EXPECT_EQ(stop.dirty, c.dirty);
            // pc stays at the start of the copied block even when a later line is at fault: with
            // a0 = 7 the address is 0x80100020 while pc is 0x80100000. The empty console shows
            // that the block had no effect.
            EXPECT_EQ(stop.pc, 0x80100000u);
            EXPECT_EQ(board.console(), "");
        }
    }
}

// --- the trace and the stack ------------------------------------------------------------------------

TEST(Trace, RecordsCp0WritesCacheSyncAndEhbInOrderWithEffectiveAddresses) {
    sim::Simulator board(config_for("trace"));
    ASSERT_TRUE(board.tracing());   // a small image: on by default
    ASSERT_EQ(board.run().outcome, Outcome::kHalt);
    using K = sim::TraceKind;
    auto at = [&](const char* symbol) { return board.symbol(symbol); };
    // One cache instruction inside a loop, so the last three entries share this pc and differ in
    // their effective address, which grows by 32 bytes a pass.
    const std::uint32_t loop = at("m_loop_cache");
    const std::vector<sim::TraceEntry> expected = {
        {K::kMtc0, at("m_watchlo"), 18, 0, 0, 0, 0},
        {K::kMtc0, at("m_watchhi"), 19, 0, 0x1234, 0, 0},
        {K::kMtc0, at("m_config2"), 16, 2, 0x1234, 0, 0},
        {K::kEhb, at("m_ehb")},
        {K::kCache, at("m_cache_d"), 0, 0, 0, 0x15, 0x80100020},
        {K::kCache, at("m_cache_i"), 0, 0, 0, 0x10, 0x800FFFE0},
        {K::kSync, at("m_sync")},
        {K::kEhb, at("m_ehb2")},
        {K::kCache, loop, 0, 0, 0, 0x15, 0x80100000},
        {K::kCache, loop, 0, 0, 0, 0x15, 0x80100020},
        {K::kCache, loop, 0, 0, 0, 0x15, 0x80100040},
    };
    // Whole vectors are compared, so an extra, missing or reordered entry fails as surely as a
    // wrong field.
    EXPECT_EQ(board.trace(), expected);
}

TEST(Trace, IsEmptyWhenOff) {
    sim::Config config = config_for("trace");
    config.tracing = sim::Tracing::kOff;
    sim::Simulator board(config);
    EXPECT_FALSE(board.tracing());
    ASSERT_EQ(board.run().outcome, Outcome::kHalt);
    EXPECT_TRUE(board.trace().empty());
}

TEST(Stack, LowestSpIsTheDeepestValueTheStackPointerTook) {
    struct Case {
        std::uint32_t a0;
        std::uint32_t lowest;
    };
    // The first row comes to 0x80200010 - 96 = 0x801FFFB0. In the last, lui alone leaves
    // 0x80200000, which is lower than the final value and would be reported if half of the la
    // counted.
    const Case cases[] = {
        {0, 0x80200010 - 32 - 64},   // a frame, and a leaf's frame given back in a delay slot
        {1, 0x80001000},             // moved from another register
        {2, 0x80200010},             // la alone: the lui's half-way value does not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("a0 = " + std::to_string(c.a0));
        sim::Simulator board(config_for("stack", c.a0));
        ASSERT_EQ(board.run().outcome, Outcome::kHalt);
        // The boot monitor's initial $sp of 0x1D1D1D1D is below all three expected values, so this
        // also shows that the starting value is not taken as a depth.
        EXPECT_EQ(board.lowest_sp(), c.lowest);
    }
}

// --- memory and the boot monitor's set-up -------------------------------------------------------------

TEST(Memory, ReadsThroughBothSegmentsAndComparesWithAFile) {
    const std::string bin = program("count.bin");
    const std::vector<std::uint8_t> image = sim::read_file(bin);
    sim::Simulator board(config_for("count"));
    // Puts the first four bytes together in big-endian order, the board's word order. The first
    // byte is widened to unsigned before the shift because a value of 0x80 or more would not fit a
    // signed int after it.
    const std::uint32_t first = std::uint32_t{image[0]} << 24 | image[1] << 16 | image[2] << 8 | image[3];
    EXPECT_EQ(board.read_word(0x80060000), first);
    EXPECT_EQ(board.read_word(0xA0060000), first);
    EXPECT_EQ(board.read_bytes(0x80060000, static_cast<std::uint32_t>(image.size())), image);
    // The first address past the end of RAM, so an off-by-one in the bounds check would let this
    // read through.
    EXPECT_THROW(board.read_word(0x80000000 + sim::kDefaultRamBytes), sim::Error);

    EXPECT_TRUE(board.compare_file(bin).equal);
    std::vector<std::uint8_t> changed = image;
    // One flipped bit at an offset that is not a multiple of four shows that the comparison
    // reports bytes, not words. The image must be at least 38 bytes long for this.
    changed[37] ^= 1;
    const sim::Comparison c = board.compare(sim::kLoadAddress, changed);
    EXPECT_FALSE(c.equal);
    EXPECT_EQ(c.first_difference, 37u);
    // Two bytes of RAM are left from here, and four are compared, so the first byte without a
    // counterpart is at offset 2.
    const std::uint32_t near_end = 0x80000000 + sim::kDefaultRamBytes - 2;
    EXPECT_EQ(board.compare(near_end, std::vector<std::uint8_t>(4, 0)).first_difference, 2u);   // RAM ends first
}

TEST(Memory, RamIsFilledBeforeTheImageIsLoaded) {
    sim::Config config = config_for("count");
    config.fill = sim::Fill::kPattern;
    config.fill_value = 0xDEADBEEF;
    {
        sim::Simulator board(config);
        // This address lies outside the image and still holds the pattern, while the next check
        // finds the image intact: the fill did not run over it.
        EXPECT_EQ(board.read_word(0x80200000), 0xDEADBEEFu);
        EXPECT_TRUE(board.compare_file(program("count.bin")).equal);
    }
    config.fill = sim::Fill::kRandom;
    config.fill_value = 7;
    // For a random fill the value acts as a seed: 7 twice must give the same word, and 8 a
    // different one. Each board is a temporary read before any run.
    const std::uint32_t a = sim::Simulator(config).read_word(0x80200000);
    EXPECT_EQ(sim::Simulator(config).read_word(0x80200000), a);
    config.fill_value = 8;
    EXPECT_NE(sim::Simulator(config).read_word(0x80200000), a);
}

TEST(Memory, ElfSegmentBeyondItsFileBytesIsZero) {
    // A hand-made executable: 8 file bytes, 16 memory bytes at 0x80100000, entered at its start.
    std::vector<std::uint8_t> elf(52 + 32 + 8, 0);
    // Stores a word with its highest byte first, as the big-endian header asks: 0x1000FFFF becomes
    // 10 00 FF FF.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) elf[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    // The header's 16-bit fields are big-endian too, so a small value goes into the second byte of
    // its pair: 17 here, and 19, 43 and 45 below.
    elf[17] = 2;   // executable
    elf[19] = 8;   // MIPS
    put32(20, 1);
    put32(24, 0x80100000);   // entry
    put32(28, 52);           // program headers
    elf[43] = 32;
    elf[45] = 1;
    put32(52, 1);            // PT_LOAD
    // The segment's bytes start at 52 + 32 = 84, right behind the ELF header and the one program
    // header.
    put32(56, 84);
    put32(60, 0x80100000);
    put32(68, 8);
    put32(72, 16);
    // The branch offset of -1 counts from the delay slot and so leads back to the branch. The zero
    // word behind it is a nop that fills the slot.
    put32(84, 0x1000FFFF);   // b .
    sim::Config config;
    config.image_bytes = elf;
    config.fill = sim::Fill::kPattern;
    // All ones, so that zeros written by the loader cannot be mistaken for untouched RAM. The
    // words at offsets 8 and 12 must read 0, and the one at 16, just past the segment, must keep
    // the fill.
    config.fill_value = 0xFFFFFFFF;
    sim::Simulator board(config);
    EXPECT_EQ(board.read_word(0x80100008), 0u);
    EXPECT_EQ(board.read_word(0x8010000C), 0u);
    EXPECT_EQ(board.read_word(0x80100010), 0xFFFFFFFFu);
    EXPECT_EQ(board.run().outcome, Outcome::kHalt);

    // The segment covers 0x80100000 to 0x8010000F, so this is the first address past it.
    put32(24, 0x80100010);   // an entry behind the segment
    config.image_bytes = elf;
    EXPECT_THROW(sim::Simulator{config}, sim::Error);
}

TEST(BootMonitor, PresetsStatusAndRefusesImagesThatDoNotFit) {
    sim::Config config = config_for("halt", 0);
    config.status = 0x1000FF00;
    sim::Simulator board(config);
    // Read before any run(), so these are the values the program would start with.
    EXPECT_EQ(board.registers().status, 0x1000FF00u);
    EXPECT_EQ(board.registers().pc, board.entry());
    EXPECT_EQ(board.registers().gpr[sim::kSp], 0x1D1D1D1Du);

    config = config_for("outside");
    EXPECT_THROW(sim::Simulator{config}, sim::Error);
    // The same image loads and halts once RAM is larger, which ties the refusal above to the RAM
    // size and not to the file.
    config.ram_bytes = 128u << 20;
    EXPECT_EQ(sim::Simulator(config).run().outcome, Outcome::kHalt);
    config.ram_bytes = 1000;
    EXPECT_THROW(sim::Simulator{config}, sim::Error);
}

}  // namespace
