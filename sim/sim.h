// The board simulator: an AR7xxx/AR9xxx board, its boot monitor and the kernel's entry, around an
// emulated big-endian MIPS32r2 CPU (Unicorn). It boots the very loader.elf (or loader.bin) that goes
// onto a real board and records what the board would show: the UART traffic, the coprocessor 0 writes,
// the cache operations and barriers, the hand-off to the kernel.
//
// Typical use in a test:
//
//     sim::Config config;
//     config.image_path = "build/loader.elf";
//     config.symbols_path = "build/loader-linked.elf";
//     config.breakpoint_symbols = {"boot_main"};
//     sim::Simulator board(config);
//     sim::Stop stop = board.run();                  // at boot_main
//     EXPECT_EQ(board.registers().gpr[sim::kSp], 0x81CCF070u);
//     stop = board.run();                            // on to the hand-off
//     EXPECT_EQ(stop.outcome, sim::Outcome::kHandoff);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Where the boot monitor puts the executable, and where the loader later decodes and enters the kernel.
inline constexpr std::uint32_t kLoadAddress = 0x80060000;
// Where the loader runs after moving itself, and where the boot monitor puts a raw image.
inline constexpr std::uint32_t kLinkAddress = 0x81800000;

// The SoC UART through the uncached window; registers 4 bytes apart, used as 32-bit words.
inline constexpr std::uint32_t kUartBase = 0xB8020000;
inline constexpr std::uint32_t kUartThr = 0x00;     // transmit holding register
inline constexpr std::uint32_t kUartLsr = 0x14;     // line status register
inline constexpr std::uint32_t kLsrThre = 0x20;     // THRE: the holding register is empty
inline constexpr std::uint32_t kLsrIdle = 0x60;     // THRE and TEMT: the transmitter has nothing left

// Both caches of the 24Kc/74Kc have 32-byte lines.
inline constexpr std::uint32_t kCacheLine = 32;
inline constexpr std::uint32_t kHitWritebackInvD = 0x15;
inline constexpr std::uint32_t kHitInvalidateI = 0x10;

inline constexpr std::uint32_t kDefaultRamBytes = 64u << 20;
// RAM ends below the SoC's register space, which starts at physical 0x18000000.
inline constexpr std::uint32_t kMaxRamBytes = 0x18000000;
// Kernel mode, interrupts off, CU0 set, exceptions to the boot monitor's own vectors (BEV).
inline constexpr std::uint32_t kDefaultStatus = 0x10400000;
// Room for a 16 MB kernel (about 1.5e9 instructions) three times over.
inline constexpr std::uint64_t kDefaultBudget = 4'000'000'000;

// Bad input or misuse, in one line fit to show a person.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// General registers by their number, with the o32 names.
enum Gpr : unsigned {
    kZero, kAt, kV0, kV1, kA0, kA1, kA2, kA3,
    kT0, kT1, kT2, kT3, kT4, kT5, kT6, kT7,
    kS0, kS1, kS2, kS3, kS4, kS5, kS6, kS7,
    kT8, kT9, kK0, kK1, kGp, kSp, kFp, kRa,
};
const char* gpr_name(unsigned number);
// "a0", "sp", "fp" (also "s8"), "$29" or "29"; nothing for anything else.
std::optional<unsigned> gpr_number(std::string_view name);

// What the boot monitor leaves in the general registers unless told otherwise: register n holds n in
// each of its four bytes (a0 = 0x04040404, sp = 0x1D1D1D1D, ra = 0x1F1F1F1F), so every value is told
// apart at a glance, and a loader that used the incoming sp or ra would fault at once.
constexpr std::array<std::uint32_t, 32> default_gprs() {
    std::array<std::uint32_t, 32> gpr{};
    for (unsigned n = 1; n < 32; ++n) gpr[n] = n * 0x01010101u;
    return gpr;
}

struct Registers {
    std::array<std::uint32_t, 32> gpr{};
    std::uint32_t pc = 0;
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t status = 0;   // coprocessor 0 Status
};

using Symbols = std::map<std::string, std::uint32_t, std::less<>>;

enum class ImageKind {
    kElf,   // the executable: each loadable segment at its address, entered at its entry
    kRaw,   // a raw image: put at raw_address and entered at its first byte
};

enum class Fill {
    kZero,
    kPattern,   // fill_value in every word
    kRandom,    // pseudo-random words from the seed fill_value, the same for the same seed
};

enum class Tracing {
    kAuto,   // on for images up to kAutoTraceLimit bytes
    kOn,
    kOff,
};
inline constexpr std::uint32_t kAutoTraceLimit = 1u << 20;

struct Config {
    // The image the boot monitor loads: image_bytes if not empty, else the file image_path.
    std::string image_path;
    std::vector<std::uint8_t> image_bytes;
    ImageKind image_kind = ImageKind::kElf;
    std::uint32_t raw_address = kLinkAddress;

    std::uint32_t ram_bytes = kDefaultRamBytes;   // a multiple of 4 KiB, at most kMaxRamBytes
    Fill fill = Fill::kZero;                      // RAM before the image is loaded
    std::uint32_t fill_value = 0;

    // The CPU as the boot monitor leaves it. The emulator lets Status be preset; Config, Cause,
    // Count, Compare and the watch registers keep its reset values.
    std::array<std::uint32_t, 32> gpr = default_gprs();   // gpr[0] is ignored
    std::uint32_t status = kDefaultStatus;

    // Line status register: the values answered to successive loads, then lsr_fallback for ever.
    std::vector<std::uint32_t> lsr_script;
    std::uint32_t lsr_fallback = kLsrIdle;

    Tracing tracing = Tracing::kAuto;   // records CP0 writes, CACHE, SYNC and EHB
    bool coherence = true;              // the cache coherence model (see Outcome::kCoherenceFault)
    std::uint64_t budget = kDefaultBudget;   // instructions in all, over every run()

    // Stop before executing any of these. Symbols are looked up in symbols_path (a linked ELF).
    std::vector<std::uint32_t> breakpoints;
    std::vector<std::string> breakpoint_symbols;
    std::string symbols_path;

    // At the hand-off, record it and go on into the kernel instead of stopping.
    bool run_kernel = false;
};

enum class Outcome {
    kHandoff,          // execution reached kLoadAddress after the loader had started
    kBreakpoint,       // about to execute a breakpoint's instruction
    kHalt,             // about to execute an unconditional branch to itself
    kUnmapped,         // a load, store or fetch outside RAM and the UART window
    kBudget,           // the next block would have gone past the instruction budget
    kCoherenceFault,   // an instruction fetched from a line that the caches would not deliver as written
    kException,        // a CPU exception (the loader installs no handler)
    kBadUartAccess,    // a UART access other than a 32-bit THR store or LSR load through 0xB8020000
};
const char* outcome_name(Outcome outcome);   // "handoff", "breakpoint", ...
// The emulator's CPU exception numbers: "AdEL", "TLBL", "RI", ...
const char* exception_name(int number);

enum class Access { kRead, kWrite, kFetch };

struct Stop {
    Outcome outcome = Outcome::kBudget;
    // kHandoff, kBreakpoint, kHalt, kBudget, kCoherenceFault: the instruction about to execute, where
    // a further run() goes on. The faults: the instruction that made them, when it can be told
    // (pc_known); else the start of the block it happened in, or the fetch address.
    std::uint32_t pc = 0;
    bool pc_known = true;
    // The data address of kUnmapped, kBadUartAccess and of a located load/store exception; the
    // line's address for kCoherenceFault.
    std::uint32_t address = 0;
    Access access = Access::kRead;
    unsigned size = 0;              // bytes of the access
    std::uint32_t value = 0;        // kBadUartAccess: the value stored
    bool dirty = false;             // kCoherenceFault: still dirty (true) or only not invalidated (false)
    int exception = -1;             // kException: the emulator's exception number
    bool in_kernel = false;         // happened after the hand-off
    bool resumable = false;         // run() may be called again
    std::string describe() const;   // one line for a person
};

enum class UartKind { kLsrLoad, kThrStore, kOther };
struct UartAccess {
    UartKind kind = UartKind::kOther;
    std::uint32_t address = 0;   // as the CPU addressed it
    unsigned size = 0;
    bool store = false;
    std::uint32_t value = 0;     // stored, or answered to the load
};
struct UartCounts {
    std::uint64_t lsr_loads = 0;
    std::uint64_t thr_stores = 0;
    std::uint64_t other = 0;
};

enum class TraceKind { kMtc0, kCache, kSync, kEhb };
struct TraceEntry {
    TraceKind kind = TraceKind::kSync;
    std::uint32_t pc = 0;
    std::uint32_t cp0_reg = 0;   // kMtc0: register, select and the value written
    std::uint32_t cp0_sel = 0;
    std::uint32_t value = 0;
    std::uint32_t cache_op = 0;  // kCache: operation and effective address
    std::uint32_t address = 0;
    bool operator==(const TraceEntry&) const = default;
};

// The state at the kernel's first instruction, before it executed.
struct Handoff {
    Registers registers;
    std::uint64_t instructions = 0;       // executed before the hand-off
    std::size_t console_words = 0;        // THR words stored before it
    std::size_t trace_entries = 0;        // trace entries recorded before it
    std::optional<std::uint32_t> lowest_sp;
};

struct Comparison {
    bool equal = false;
    std::uint64_t length = 0;                        // bytes expected
    std::optional<std::uint64_t> first_difference;   // offset; also set when RAM ends first
};

// Logs stop growing at this many entries (their counts go on): a run that polls or prints for ever
// must not eat the host's memory.
inline constexpr std::size_t kLogLimit = 1u << 22;

class Simulator {
public:
    // Loads the image as the boot monitor would and sets up the CPU; nothing runs yet.
    // Throws Error for a missing or unreadable file, a file that is not a big-endian MIPS32 ELF
    // executable, a segment outside RAM, a bad RAM size, or a breakpoint symbol that is not there.
    explicit Simulator(Config config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs until the next stop. After a resumable stop a further call goes on from there (past a
    // breakpoint, into the kernel after the hand-off, or with a larger budget); otherwise it throws.
    Stop run();
    void set_budget(std::uint64_t total);

    std::uint32_t entry() const;
    bool tracing() const;                     // as resolved from Tracing::kAuto
    const Symbols& symbols() const;           // of symbols_path; empty without one
    std::uint32_t symbol(std::string_view name) const;   // throws Error if missing

    Registers registers() const;
    std::uint32_t reg(unsigned gpr) const;

    // RAM through kseg0 or kseg1 (0x80000000.., 0xA0000000..); Error outside RAM.
    std::uint32_t read_word(std::uint32_t address) const;
    std::uint8_t read_byte(std::uint32_t address) const;
    std::vector<std::uint8_t> read_bytes(std::uint32_t address, std::uint32_t length) const;
    Comparison compare(std::uint32_t address, std::span<const std::uint8_t> expected) const;
    Comparison compare_file(const std::string& path, std::uint32_t address = kLoadAddress) const;
    // The first line of [address, address + length) from which a fetch through the same segment would
    // be a coherence fault now; nothing when all are coherent (or the model is off).
    std::optional<std::uint32_t> first_incoherent_line(std::uint32_t address, std::uint32_t length) const;

    const std::vector<std::uint32_t>& thr_words() const;   // every word stored into THR, in order
    std::string console() const;                           // their low bytes, as the line carries them
    const std::vector<UartAccess>& uart_accesses() const;  // THR stores and LSR loads, in order
    UartCounts uart_counts() const;
    const std::vector<TraceEntry>& trace() const;          // empty unless tracing()
    bool logs_truncated() const;                           // some log reached kLogLimit

    std::optional<std::uint32_t> lowest_sp() const;        // lowest value the stack pointer took
    std::uint64_t instructions() const;                    // executed so far, over every run()
    const std::optional<Handoff>& handoff() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
