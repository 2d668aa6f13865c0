// The simulated board around Unicorn.
//
// RAM is one host buffer mapped at physical 0; the emulator reaches it through kseg0 and kseg1 and
// the simulator reads it directly. The UART page is an MMIO region. Everything else is unmapped.
//
// What the emulator does not show, the simulator watches itself, at as little cost per instruction as
// it can, because the decoder's hot loop runs about 1e9 instructions for a 16 MB kernel:
// - A block hook counts instructions (the sum of block sizes is exact: blocks run to their end except
//   where the simulator stops them, and those stops are accounted for), spots the hand-off, halt loops
//   and the budget, and checks each fetched word against the coherence model.
// - A store hook over RAM keeps the coherence model: which words are newer in the data cache than in
//   memory ("dirty"), and which the instruction side would not fetch as written ("stale").
// - The instructions the simulator must see execute (CACHE, MTC0, SYNC, EHB, writes of sp) get a code
//   hook each, at their exact address. A per-line map of such words tells the block hook when a block
//   holds one that has no hook yet; the run then stops before that block, hooks its words, drops its
//   translation and resumes at its start. Hooked instructions thus cost a callback; the rest nothing.

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_set>

#include "sim/elf.h"
#include "sim/hex.h"
#include "sim/mips.h"
#include "sim/sim.h"

namespace sim {
namespace {

constexpr std::uint32_t kKseg0 = 0x80000000;
constexpr std::uint32_t kKseg1 = 0xA0000000;
constexpr std::uint32_t kKseg2 = 0xC0000000;
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kUartPhysical = kUartBase - kKseg1;
constexpr std::uint32_t kUartCachedAlias = kKseg0 + kUartPhysical;
constexpr std::uint32_t kHitWritebackD = 0x19;
constexpr std::uint32_t kWordsPerLine = kCacheLine / 4;

constexpr bool in_kseg01(std::uint32_t address) { return address >= kKseg0 && address < kKseg2; }
constexpr std::uint32_t physical(std::uint32_t address) { return address & kPhysicalMask; }

std::uint32_t load_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The words of one 32-byte line that lie in [first, last] (physical, inclusive), as a bit mask.
std::uint8_t words_in_line(std::uint32_t line, std::uint32_t first, std::uint32_t last) {
    const std::uint32_t line_first = line * kCacheLine;
    const std::uint32_t lo = (std::max(first, line_first) >> 2) & (kWordsPerLine - 1);
    const std::uint32_t hi = (std::min(last, line_first + kCacheLine - 1) >> 2) & (kWordsPerLine - 1);
    return static_cast<std::uint8_t>(((2u << hi) - 1) & ~((1u << lo) - 1));
}

// What the caches would do with one 32-byte line of RAM, word by word, and what the simulator hooks
// in it.
struct Line {
    std::uint8_t dirty = 0;      // stored through kseg0 and not yet written back from the data cache
    std::uint8_t stale = 0;      // stored and not since written back and invalidated in the I-cache
    std::uint8_t watched = 0;    // words holding an instruction the simulator must see execute
    std::uint8_t hooked[2] = {0, 0};   // words with a code hook through kseg0, through kseg1
    bool scanned = false;        // `watched` matches the words as they are now
};

}  // namespace

struct Simulator::Impl {
    Config config;
    uc_engine* uc = nullptr;
    std::uint8_t* ram = nullptr;
    std::uint32_t ram_bytes = 0;
    std::vector<Line> lines;
    bool tracing = false;
    std::uint32_t entry = 0;
    // What the boot monitor put in RAM, as [start, end) ranges: the only code known before the run.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loaded_ranges;
    Symbols symbols;
    std::unordered_set<std::uint32_t> breakpoints;
    std::unordered_set<std::uint32_t> hooked_addresses;
    std::uint64_t budget = 0;

    // Instructions executed, and the block now executing (from the block hook).
    std::uint64_t executed = 0;
    std::uint32_t block_start = 0;
    std::uint32_t block_end = 0;

    // Set by a hook that stops the emulator; read by run().
    std::optional<Stop> stop;
    struct Restart {
        std::uint32_t start;
        std::uint32_t size;
    };
    std::optional<Restart> restart;
    std::optional<Stop> deferred;                  // reported before the next block starts
    std::optional<std::uint32_t> skip_breakpoint;  // resuming at this breakpoint
    std::optional<Stop> ended;                     // the stop after which nothing can go on
    std::optional<Handoff> handoff;

    std::vector<std::uint32_t> thr;
    std::vector<UartAccess> uart_log;
    UartCounts uart_counts;
    std::size_t lsr_next = 0;
    bool uart_through_kseg0 = false;   // the access the MMIO callback is about to see came via kseg0
    std::vector<TraceEntry> trace_log;
    bool truncated = false;

    std::optional<std::uint32_t> lowest_sp;
    bool sp_pending = false;           // sp was loaded with a new value at sp_pending_pc
    std::uint32_t sp_pending_pc = 0;

    ~Impl() {
        if (uc != nullptr) uc_close(uc);
        if (ram != nullptr) munmap(ram, ram_bytes);
    }

    // --- plumbing -----------------------------------------------------------------------------------

    void check(uc_err err, const char* what) const {
        if (err != UC_ERR_OK) throw Error(std::string("emulator: ") + what + ": " + uc_strerror(err));
    }
    std::uint32_t reg(unsigned n) const {
        if (n == 0) return 0;
        std::uint32_t value = 0;
        uc_reg_read(uc, UC_MIPS_REG_0 + static_cast<int>(n), &value);
        return value;
    }
    std::uint32_t pc() const {
        std::uint32_t value = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &value);
        return value;
    }
    bool in_ram(std::uint32_t address, std::uint32_t length) const {
        return in_kseg01(address) && physical(address) <= ram_bytes && length <= ram_bytes - physical(address);
    }
    std::uint32_t word(std::uint32_t address) const { return load_be32(ram + physical(address)); }

    template <typename T>
    void append(std::vector<T>& log, const T& entry) {
        if (log.size() < kLogLimit) {
            log.push_back(entry);
        } else {
            truncated = true;
        }
    }

    // Stops the emulator from inside a hook; the first stop of a step is the one reported.
    void request(Stop s) {
        if (stop || restart) return;
        s.in_kernel = s.in_kernel || (handoff.has_value() && s.outcome != Outcome::kHandoff);
        stop = s;
        uc_emu_stop(uc);
    }
    bool stopping() const { return stop.has_value() || restart.has_value(); }

    Registers registers() const {
        Registers r;
        int ids[36];
        void* values[36];
        for (int n = 0; n < 32; ++n) {
            ids[n] = UC_MIPS_REG_0 + n;
            values[n] = &r.gpr[n];
        }
        ids[32] = UC_MIPS_REG_PC;
        values[32] = &r.pc;
        ids[33] = UC_MIPS_REG_HI;
        values[33] = &r.hi;
        ids[34] = UC_MIPS_REG_LO;
        values[34] = &r.lo;
        ids[35] = UC_MIPS_REG_CP0_STATUS;
        values[35] = &r.status;
        uc_reg_read_batch(uc, ids, values, 36);
        r.gpr[0] = 0;
        return r;
    }

    // --- set-up -------------------------------------------------------------------------------------

    void map_ram() {
        if (config.ram_bytes == 0 || config.ram_bytes % kPage != 0 || config.ram_bytes > kMaxRamBytes) {
            throw Error("RAM size " + std::to_string(config.ram_bytes) +
                        " bytes: it must be a multiple of 4 KiB, at most 384 MiB");
        }
        ram_bytes = config.ram_bytes;
        void* p = mmap(nullptr, ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw Error("cannot allocate " + std::to_string(ram_bytes) + " bytes of RAM");
        ram = static_cast<std::uint8_t*>(p);
        lines.assign(ram_bytes / kCacheLine, Line{});

        if (config.fill == Fill::kPattern) {
            for (std::uint32_t at = 0; at < ram_bytes; at += 4) store_be32(at, config.fill_value);
        } else if (config.fill == Fill::kRandom) {
            std::mt19937 random(config.fill_value);
            for (std::uint32_t at = 0; at < ram_bytes; at += 4) store_be32(at, static_cast<std::uint32_t>(random()));
        }
    }
    void store_be32(std::uint32_t at, std::uint32_t value) {
        ram[at] = static_cast<std::uint8_t>(value >> 24);
        ram[at + 1] = static_cast<std::uint8_t>(value >> 16);
        ram[at + 2] = static_cast<std::uint8_t>(value >> 8);
        ram[at + 3] = static_cast<std::uint8_t>(value);
    }

    // What the boot monitor does: the image into RAM, coherent in both caches.
    void load_image() {
        const std::string name = config.image_path.empty() ? std::string("image") : config.image_path;
        std::vector<std::uint8_t> bytes = config.image_bytes;
        if (bytes.empty()) {
            if (config.image_path.empty()) throw Error("no image given");
            bytes = read_file(config.image_path);
        }
        const std::string ram_range = "RAM is " + hex(kKseg0) + " up to " + hex(kKseg0 + ram_bytes);
        std::uint64_t loaded = 0;

        if (config.image_kind == ImageKind::kRaw) {
            if (bytes.empty()) throw Error(name + ": empty image");
            const std::uint32_t at = config.raw_address;
            if (at % 4 != 0) throw Error("raw image address " + hex(at) + " is not word-aligned");
            if (bytes.size() > ram_bytes || !in_ram(at, static_cast<std::uint32_t>(bytes.size()))) {
                throw Error(name + ": " + std::to_string(bytes.size()) + " bytes at " + hex(at) +
                            " do not fit in RAM (" + ram_range + ")");
            }
            std::memcpy(ram + physical(at), bytes.data(), bytes.size());
            entry = at;
            loaded = bytes.size();
            loaded_ranges.emplace_back(at, at + static_cast<std::uint32_t>(bytes.size()));
        } else {
            const ElfFile elf = parse_elf(bytes, name);
            bool entry_loaded = false;
            for (const ElfSegment& segment : elf.segments) {
                if (!in_ram(segment.address, segment.memory_size)) {
                    throw Error(name + ": segment at " + hex(segment.address) + " (" +
                                std::to_string(segment.memory_size) + " bytes) lies outside RAM (" + ram_range + ")");
                }
                std::uint8_t* at = ram + physical(segment.address);
                std::memcpy(at, segment.bytes.data(), segment.bytes.size());
                std::memset(at + segment.bytes.size(), 0, segment.memory_size - segment.bytes.size());
                loaded += segment.memory_size;
                loaded_ranges.emplace_back(segment.address, segment.address + segment.memory_size);
                entry_loaded = entry_loaded || (elf.entry - segment.address < segment.memory_size);
            }
            if (!entry_loaded) throw Error(name + ": entry " + hex(elf.entry) + " lies outside its segments");
            entry = elf.entry;
        }
        if (entry % 4 != 0) throw Error(name + ": entry " + hex(entry) + " is not word-aligned");
        tracing = config.tracing == Tracing::kOn || (config.tracing == Tracing::kAuto && loaded <= kAutoTraceLimit);
    }

    bool loaded_word(std::uint32_t address) const {
        for (const auto& [start, end] : loaded_ranges)
            if (address >= start && address < end && end - address >= 4) return true;
        return false;
    }

    void set_breakpoints() {
        if (!config.symbols_path.empty()) symbols = read_symbols(config.symbols_path);
        std::vector<std::uint32_t> addresses = config.breakpoints;
        for (const std::string& name : config.breakpoint_symbols) {
            if (config.symbols_path.empty()) throw Error("breakpoint at " + name + ": no symbols file given");
            auto it = symbols.find(name);
            if (it == symbols.end()) throw Error(config.symbols_path + ": no symbol " + name);
            addresses.push_back(it->second);
        }
        for (std::uint32_t address : addresses) {
            if (address % 4 != 0) throw Error("breakpoint at " + hex(address) + " is not word-aligned");
            // The emulator cannot resume at a delay slot: the branch before it would be lost. Known
            // now only where the boot monitor loaded code; a breakpoint where the program puts code
            // itself (the loader's copy) is judged when it is reached.
            if (loaded_word(address - 4) && mips::has_delay_slot(word(address - 4))) {
                throw Error("breakpoint at " + hex(address) + " is in the delay slot of the branch at " +
                            hex(address - 4) + "; put it on the branch");
            }
            breakpoints.insert(address);
        }
    }

    void start_emulator() {
        check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "open");
        check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KC), "CPU model 24Kc");
        check(uc_mem_map_ptr(uc, 0, ram_bytes, UC_PROT_ALL, ram), "map RAM");
        check(uc_mmio_map(uc, kUartPhysical, kPage, &Impl::uart_read_hook, this, &Impl::uart_write_hook, this),
              "map the UART");

        uc_hook hook;
        check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::block_hook), this, 1, 0), "block hook");
        for (std::uint32_t base : {kKseg0, kKseg1}) {
            check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::store_hook), this,
                              base, base + ram_bytes - 1),
                  "store hook");
        }
        check(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::alias_hook),
                          this, kUartCachedAlias, kUartCachedAlias + kPage - 1),
              "UART alias hook");
        check(uc_hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::unmapped_hook), this, 1, 0),
              "unmapped hook");
        check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::interrupt_hook), this, 1, 0),
              "exception hook");
        for (std::uint32_t address : breakpoints) add_code_hook(address);

        for (unsigned n = 1; n < 32; ++n) {
            check(uc_reg_write(uc, UC_MIPS_REG_0 + static_cast<int>(n), &config.gpr[n]), "registers");
        }
        check(uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &config.status), "Status");
        check(uc_reg_write(uc, UC_MIPS_REG_PC, &entry), "PC");
        // No exit address: only the hooks stop a run.
        check(uc_ctl_exits_enable(uc), "exits");
        check(uc_ctl_set_exits(uc, nullptr, 0), "exits");
    }

    void add_code_hook(std::uint32_t address) {
        if (!hooked_addresses.insert(address).second) return;
        uc_hook hook;
        check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::code_hook), this, address, address),
              "code hook");
        if (in_ram(address, 4)) {
            const std::uint32_t p = physical(address);
            lines[p / kCacheLine].hooked[address >= kKseg1] |= static_cast<std::uint8_t>(1u << ((p >> 2) & 7));
        }
    }

    // --- the watched instructions -------------------------------------------------------------------

    bool watched(std::uint32_t w) const {
        if (mips::is_cache(w)) return tracing || config.coherence;
        if (mips::is_mtc0(w) || mips::is_sync(w) || mips::is_ehb(w)) return tracing;
        return mips::writes_sp(w);
    }
    void scan(std::uint32_t line) {
        Line& l = lines[line];
        l.watched = 0;
        for (std::uint32_t i = 0; i < kWordsPerLine; ++i) {
            if (watched(load_be32(ram + line * kCacheLine + i * 4))) l.watched |= static_cast<std::uint8_t>(1u << i);
        }
        l.scanned = true;
    }
    void install_hooks(const Restart& r) {
        for (std::uint32_t address = r.start; address < r.start + r.size; address += 4) {
            const std::uint32_t p = physical(address);
            if (lines[p / kCacheLine].watched & (1u << ((p >> 2) & 7))) add_code_hook(address);
        }
        // Translated before its hooks existed: translate it again, with them.
        check(uc_ctl_remove_cache(uc, r.start, r.start + r.size), "drop a translation");
    }

    void note_sp(std::uint32_t value) {
        if (!lowest_sp || value < *lowest_sp) lowest_sp = value;
    }
    void settle_sp() {
        if (sp_pending) note_sp(reg(mips::kSp));
        sp_pending = false;
    }
    // Before an instruction that writes sp. A change relative to sp itself (a frame) counts at once;
    // a new value counts once it has settled, so the upper half of a lui/addiu pair never does.
    void track_sp(std::uint32_t pc, std::uint32_t w) {
        if (sp_pending && sp_pending_pc != pc - 4) note_sp(reg(mips::kSp));
        sp_pending = false;
        const std::uint32_t op = mips::opcode(w);
        if ((op == mips::kOpAddiu || op == mips::kOpAddi) && mips::rs(w) == mips::kSp) {
            note_sp(reg(mips::kSp) + static_cast<std::uint32_t>(mips::simm16(w)));
            return;
        }
        if (op == mips::kOpSpecial && (mips::rs(w) == mips::kSp || mips::rt(w) == mips::kSp)) {
            const std::uint32_t f = mips::funct(w);
            if (f == 0x20 || f == 0x21) {   // add, addu
                note_sp(reg(mips::rs(w)) + reg(mips::rt(w)));
                return;
            }
            if ((f == 0x22 || f == 0x23) && mips::rs(w) == mips::kSp) {   // sub, subu
                note_sp(reg(mips::rs(w)) - reg(mips::rt(w)));
                return;
            }
        }
        sp_pending = true;
        sp_pending_pc = pc;
    }

    void cache_op(std::uint32_t pc, std::uint32_t w) {
        const std::uint32_t op = mips::rt(w);
        const std::uint32_t address = reg(mips::rs(w)) + static_cast<std::uint32_t>(mips::simm16(w));
        if (tracing) append(trace_log, TraceEntry{TraceKind::kCache, pc, 0, 0, 0, op, address});
        if (!config.coherence || !in_ram(address, 1)) return;
        Line& l = lines[physical(address) / kCacheLine];
        if (op == kHitWritebackInvD || op == kHitWritebackD) {
            l.dirty = 0;
        } else if (op == kHitInvalidateI) {
            // A word still dirty stays stale: the refill would read memory that lacks it.
            l.stale &= l.dirty;
        }
    }

    // --- hooks --------------------------------------------------------------------------------------

    static void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
        static_cast<Impl*>(self)->on_block(static_cast<std::uint32_t>(address), size);
    }
    // Runs before every block: keep it lean. One pass over the block's lines finds both a coherence
    // fault and watched words without hooks; the stops are then taken in order of precedence.
    void on_block(std::uint32_t start, std::uint32_t size) {
        if (stopping()) return;
        if (deferred) {
            request(*deferred);
            deferred.reset();
            return;
        }
        if (sp_pending) settle_sp();
        const bool at_handoff = start == kLoadAddress && executed > 0 && !handoff;
        if (at_handoff) record_handoff();

        const bool modelled = size != 0 && in_ram(start, size);
        std::uint32_t bad_line = 0;
        std::uint8_t bad_dirty = 0;
        bool fault = false;
        bool unhooked = false;
        if (modelled) {
            const std::uint32_t first = physical(start);
            const std::uint32_t last = first + size - 1;
            const bool cached = start < kKseg1;   // an uncached fetch reads memory, past the I-cache
            for (std::uint32_t line = first / kCacheLine; line <= last / kCacheLine; ++line) {
                Line& l = lines[line];
                const std::uint8_t words = words_in_line(line, first, last);
                const std::uint8_t dirty = l.dirty & words;
                if (!fault && (dirty | (cached ? l.stale & words : 0)) != 0) {
                    fault = true;
                    bad_line = line;
                    bad_dirty = dirty;
                }
                if (!l.scanned) scan(line);
                unhooked = unhooked || (l.watched & words & ~l.hooked[!cached]) != 0;
            }
        }
        // The kernel's first fetch is checked before the hand-off is reported: a kernel image whose
        // lines were not made coherent never really starts.
        if (fault) {
            Stop s;
            s.outcome = Outcome::kCoherenceFault;
            s.pc = start;
            s.address = (start & ~kPhysicalMask) + bad_line * kCacheLine;
            s.access = Access::kFetch;
            s.size = kCacheLine;
            s.dirty = bad_dirty != 0;
            request(s);
            return;
        }
        if (at_handoff && !config.run_kernel) {
            Stop s;
            s.outcome = Outcome::kHandoff;
            s.pc = start;
            s.resumable = true;
            request(s);
            return;
        }
        // A breakpoint on the loop itself is what was asked for: its code hook reports it.
        if (modelled && mips::is_branch_to_self(word(start), start) &&
            !(breakpoints.count(start) != 0 && skip_breakpoint != start)) {
            Stop s;
            s.outcome = Outcome::kHalt;
            s.pc = start;
            s.address = start;
            request(s);
            return;
        }
        if (unhooked) {
            restart = Restart{start, size};
            uc_emu_stop(uc);
            return;
        }
        if (executed + size / 4 > budget) {
            Stop s;
            s.outcome = Outcome::kBudget;
            s.pc = start;
            s.resumable = true;
            request(s);
            return;
        }
        executed += size / 4;
        block_start = start;
        block_end = start + size;
    }

    void record_handoff() {
        settle_sp();
        Handoff h;
        h.registers = registers();
        h.registers.pc = kLoadAddress;
        h.instructions = executed;
        h.console_words = thr.size();
        h.trace_entries = trace_log.size();
        h.lowest_sp = lowest_sp;
        handoff = h;
    }

    static void code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
        static_cast<Impl*>(self)->on_code(static_cast<std::uint32_t>(address));
    }
    void on_code(std::uint32_t pc) {
        if (stopping()) return;
        if (breakpoints.count(pc) != 0) {
            if (skip_breakpoint == pc) {
                skip_breakpoint.reset();
            } else {
                Stop s;
                s.outcome = Outcome::kBreakpoint;
                s.pc = pc;
                s.address = pc;
                // Reached inside a block right behind a branch: a delay slot, where no run can resume.
                s.resumable = !(pc != block_start && in_ram(pc - 4, 4) && mips::has_delay_slot(word(pc - 4)));
                if (pc >= block_start && pc < block_end) executed -= (block_end - pc) / 4;
                request(s);
                return;
            }
        }
        if (!in_ram(pc, 4)) return;
        const std::uint32_t w = word(pc);
        if (mips::is_cache(w)) {
            cache_op(pc, w);
        } else if (tracing && mips::is_mtc0(w)) {
            append(trace_log, TraceEntry{TraceKind::kMtc0, pc, mips::rd(w), mips::mtc0_sel(w), reg(mips::rt(w)), 0, 0});
        } else if (tracing && mips::is_sync(w)) {
            append(trace_log, TraceEntry{TraceKind::kSync, pc});
        } else if (tracing && mips::is_ehb(w)) {
            append(trace_log, TraceEntry{TraceKind::kEhb, pc});
        }
        if (mips::writes_sp(w)) track_sp(pc, w);
    }

    static void store_hook(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
        static_cast<Impl*>(self)->on_store(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size));
    }
    void on_store(std::uint32_t address, std::uint32_t size) {
        const std::uint32_t first = physical(address);
        if (size == 0 || first >= ram_bytes) return;
        const std::uint32_t last = std::min(first + size - 1, ram_bytes - 1);
        // A store through kseg0 lands in the data cache; one through kseg1 goes to memory, but either
        // leaves the instruction cache behind.
        const bool cached = address < kKseg1;
        for (std::uint32_t w = first >> 2; w <= last >> 2; ++w) {
            Line& l = lines[w / kWordsPerLine];
            const auto bit = static_cast<std::uint8_t>(1u << (w % kWordsPerLine));
            l.scanned = false;
            if (config.coherence) {
                if (cached) l.dirty |= bit;
                l.stale |= bit;
            }
        }
    }

    static void alias_hook(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* self) {
        static_cast<Impl*>(self)->uart_through_kseg0 = true;
    }

    static std::uint64_t uart_read_hook(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
        return static_cast<Impl*>(self)->on_uart(static_cast<std::uint32_t>(offset), size, false, 0);
    }
    static void uart_write_hook(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
        static_cast<Impl*>(self)->on_uart(static_cast<std::uint32_t>(offset), size, true,
                                          static_cast<std::uint32_t>(value));
    }
    std::uint32_t on_uart(std::uint32_t offset, unsigned size, bool store, std::uint32_t value) {
        const bool cached = uart_through_kseg0;
        uart_through_kseg0 = false;
        const std::uint32_t address = (cached ? kUartCachedAlias : kUartBase) + offset;
        const bool proper = !cached && size == 4 && offset == (store ? kUartThr : kUartLsr);
        if (proper && store) {
            append(thr, value);
            append(uart_log, UartAccess{UartKind::kThrStore, address, size, true, value});
            ++uart_counts.thr_stores;
            return 0;
        }
        if (proper) {
            const std::uint32_t answer = lsr_next < config.lsr_script.size() ? config.lsr_script[lsr_next++]
                                                                            : config.lsr_fallback;
            append(uart_log, UartAccess{UartKind::kLsrLoad, address, size, false, answer});
            ++uart_counts.lsr_loads;
            return answer;
        }
        append(uart_log, UartAccess{UartKind::kOther, address, size, store, value});
        ++uart_counts.other;
        if (!deferred && !stopping()) {
            // Reported before the next block, so that this one runs to its end and the count holds.
            Stop s;
            s.outcome = Outcome::kBadUartAccess;
            s.address = address;
            s.size = size;
            s.access = store ? Access::kWrite : Access::kRead;
            s.value = value;
            s.in_kernel = handoff.has_value();
            locate(s, [&](const mips::MemoryOp& m, std::uint32_t ea) {
                return m.store == store && covers(m, ea, address);
            }, false);
            deferred = s;
        }
        return 0;
    }

    static bool unmapped_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                              void* self) {
        static_cast<Impl*>(self)->on_unmapped(type, static_cast<std::uint32_t>(address),
                                              static_cast<unsigned>(size), static_cast<std::uint32_t>(value));
        return false;
    }
    void on_unmapped(uc_mem_type type, std::uint32_t address, unsigned size, std::uint32_t value) {
        if (stopping()) return;
        if (deferred) {
            request(*deferred);
            return;
        }
        Stop s;
        s.outcome = Outcome::kUnmapped;
        s.address = address;
        s.size = size;
        if (type == UC_MEM_FETCH_UNMAPPED) {
            // Fetching a new block: the one before it ran whole.
            s.access = Access::kFetch;
            s.pc = address;
        } else {
            const bool store = type == UC_MEM_WRITE_UNMAPPED;
            s.access = store ? Access::kWrite : Access::kRead;
            s.value = store ? value : 0;
            locate(s, [&](const mips::MemoryOp& m, std::uint32_t ea) {
                return m.store == store && covers(m, ea, address);
            }, true);
        }
        request(s);
    }

    static void interrupt_hook(uc_engine*, std::uint32_t number, void* self) {
        static_cast<Impl*>(self)->on_exception(static_cast<int>(number));
    }
    void on_exception(int number) {
        if (stopping()) return;
        if (deferred) {
            request(*deferred);
            return;
        }
        Stop s;
        s.outcome = Outcome::kException;
        s.exception = number;
        constexpr int kAdEL = 12, kAdES = 13, kSyscall = 17, kBreak = 18, kTlbl = 26, kTlbs = 27;
        const auto misaligned = [](const mips::MemoryOp& m, std::uint32_t ea) {
            return !m.word_part && ea % m.size != 0;
        };
        const auto mapped = [](std::uint32_t ea) { return !in_kseg01(ea); };
        switch (number) {
        case kAdEL:
            locate(s, [&](const mips::MemoryOp& m, std::uint32_t ea) { return !m.store && misaligned(m, ea); }, true);
            break;
        case kAdES:
            locate(s, [&](const mips::MemoryOp& m, std::uint32_t ea) { return m.store && misaligned(m, ea); }, true);
            break;
        case kTlbl:
            locate(s, [&](const mips::MemoryOp& m, std::uint32_t ea) { return !m.store && mapped(ea); }, true);
            break;
        case kTlbs:
            locate(s, [&](const mips::MemoryOp& m, std::uint32_t ea) { return m.store && mapped(ea); }, true);
            break;
        case kSyscall:
        case kBreak:
            locate_instruction(s, number == kSyscall ? mips::kFunctSyscall : mips::kFunctBreak);
            break;
        default:
            s.pc = block_start;
            s.pc_known = false;
            break;
        }
        request(s);
    }

    static bool covers(const mips::MemoryOp& m, std::uint32_t ea, std::uint32_t address) {
        if (m.word_part) return (ea & ~3u) == (address & ~3u);
        return address - ea < m.size;
    }

    // Finds the one load or store of the current block that matches; the registers still hold what
    // the faulting instruction saw. With `recount`, the instructions from it to the block's end did
    // not run. When none or several match, the stop names the block instead.
    template <typename Match>
    void locate(Stop& s, Match match, bool recount) {
        std::optional<std::uint32_t> found;
        std::uint32_t found_ea = 0;
        mips::MemoryOp found_op;
        int matches = 0;
        if (block_end > block_start && in_ram(block_start, block_end - block_start)) {
            for (std::uint32_t pc = block_start; pc < block_end; pc += 4) {
                const std::uint32_t w = word(pc);
                const mips::MemoryOp m = mips::memory_op(w);
                if (!m.is) continue;
                const std::uint32_t ea = reg(mips::rs(w)) + static_cast<std::uint32_t>(mips::simm16(w));
                if (!match(m, ea)) continue;
                found = pc;
                found_ea = ea;
                found_op = m;
                ++matches;
            }
        }
        if (matches != 1) found.reset();
        if (found && s.outcome == Outcome::kException) {
            s.address = found_ea;
            s.size = found_op.size;
            s.access = found_op.store ? Access::kWrite : Access::kRead;
        }
        finish_locate(s, found, recount);
    }
    void locate_instruction(Stop& s, std::uint32_t function) {
        std::optional<std::uint32_t> found;
        int matches = 0;
        if (block_end > block_start && in_ram(block_start, block_end - block_start)) {
            for (std::uint32_t pc = block_start; pc < block_end; pc += 4) {
                const std::uint32_t w = word(pc);
                if (mips::opcode(w) == mips::kOpSpecial && mips::funct(w) == function) {
                    found = pc;
                    ++matches;
                }
            }
        }
        finish_locate(s, matches == 1 ? found : std::nullopt, true);
    }
    void finish_locate(Stop& s, std::optional<std::uint32_t> found, bool recount) {
        if (found) {
            s.pc = *found;
            s.pc_known = true;
            if (recount) executed -= (block_end - *found) / 4;
        } else {
            s.pc = block_start;
            s.pc_known = false;
        }
    }
};

// --- the public face ----------------------------------------------------------------------------------

Simulator::Simulator(Config config) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.config = std::move(config);
    s.budget = s.config.budget;
    s.map_ram();
    s.load_image();
    s.set_breakpoints();
    s.start_emulator();
}

Simulator::~Simulator() = default;

Stop Simulator::run() {
    Impl& s = *impl_;
    if (s.ended) throw Error("the run cannot go on after: " + s.ended->describe());
    for (;;) {
        s.stop.reset();
        s.restart.reset();
        const std::uint32_t from = s.pc();
        const uc_err err = uc_emu_start(s.uc, from, 0, 0, 0);
        if (s.restart) {
            s.install_hooks(*s.restart);
            s.check(uc_reg_write(s.uc, UC_MIPS_REG_PC, &s.restart->start), "PC");
            continue;
        }
        if (!s.stop) {
            throw Error("emulator stopped on its own at " + hex(s.pc()) + ": " + uc_strerror(err));
        }
        s.settle_sp();
        const Stop stop = *s.stop;
        if (stop.resumable) {
            s.check(uc_reg_write(s.uc, UC_MIPS_REG_PC, &stop.pc), "PC");
            if (stop.outcome == Outcome::kBreakpoint) s.skip_breakpoint = stop.pc;
        } else {
            s.ended = stop;
        }
        return stop;
    }
}

void Simulator::set_budget(std::uint64_t total) { impl_->budget = total; }

std::uint32_t Simulator::entry() const { return impl_->entry; }
bool Simulator::tracing() const { return impl_->tracing; }
const Symbols& Simulator::symbols() const { return impl_->symbols; }

std::uint32_t Simulator::symbol(std::string_view name) const {
    auto it = impl_->symbols.find(name);
    if (it == impl_->symbols.end()) throw Error("no symbol " + std::string(name));
    return it->second;
}

Registers Simulator::registers() const { return impl_->registers(); }
std::uint32_t Simulator::reg(unsigned gpr) const {
    if (gpr >= 32) throw Error("no general register " + std::to_string(gpr));
    return impl_->reg(gpr);
}

std::uint32_t Simulator::read_word(std::uint32_t address) const {
    if (address % 4 != 0) throw Error("read_word at " + hex(address) + ": not word-aligned");
    if (!impl_->in_ram(address, 4)) throw Error("read_word at " + hex(address) + ": not in RAM");
    return impl_->word(address);
}

std::uint8_t Simulator::read_byte(std::uint32_t address) const {
    if (!impl_->in_ram(address, 1)) throw Error("read_byte at " + hex(address) + ": not in RAM");
    return impl_->ram[physical(address)];
}

std::vector<std::uint8_t> Simulator::read_bytes(std::uint32_t address, std::uint32_t length) const {
    if (!impl_->in_ram(address, length)) {
        throw Error("read_bytes of " + std::to_string(length) + " at " + hex(address) + ": not in RAM");
    }
    const std::uint8_t* p = impl_->ram + physical(address);
    return {p, p + length};
}

Comparison Simulator::compare(std::uint32_t address, std::span<const std::uint8_t> expected) const {
    if (!impl_->in_ram(address, 0)) throw Error("compare at " + hex(address) + ": not in RAM");
    Comparison c;
    c.length = expected.size();
    const std::uint64_t available = impl_->ram_bytes - physical(address);
    const std::uint64_t n = std::min<std::uint64_t>(available, expected.size());
    const std::uint8_t* p = impl_->ram + physical(address);
    auto [mine, theirs] = std::mismatch(p, p + n, expected.begin());
    if (mine != p + n) {
        c.first_difference = static_cast<std::uint64_t>(mine - p);
    } else if (n < expected.size()) {
        c.first_difference = n;
    }
    c.equal = !c.first_difference;
    return c;
}

Comparison Simulator::compare_file(const std::string& path, std::uint32_t address) const {
    const std::vector<std::uint8_t> bytes = read_file(path);
    return compare(address, bytes);
}

std::optional<std::uint32_t> Simulator::first_incoherent_line(std::uint32_t address, std::uint32_t length) const {
    if (length == 0) return std::nullopt;
    if (!impl_->in_ram(address, length)) {
        throw Error("coherence of " + std::to_string(length) + " bytes at " + hex(address) + ": not in RAM");
    }
    const std::uint32_t first = physical(address);
    const std::uint32_t last = first + length - 1;
    const bool cached = address < kKseg1;
    for (std::uint32_t line = first / kCacheLine; line <= last / kCacheLine; ++line) {
        const Line& l = impl_->lines[line];
        const std::uint8_t words = words_in_line(line, first, last);
        if (((l.dirty | (cached ? l.stale : 0)) & words) != 0) return (address & ~kPhysicalMask) + line * kCacheLine;
    }
    return std::nullopt;
}

const std::vector<std::uint32_t>& Simulator::thr_words() const { return impl_->thr; }

std::string Simulator::console() const {
    std::string text;
    text.reserve(impl_->thr.size());
    for (std::uint32_t w : impl_->thr) text.push_back(static_cast<char>(w & 0xFF));
    return text;
}

const std::vector<UartAccess>& Simulator::uart_accesses() const { return impl_->uart_log; }
UartCounts Simulator::uart_counts() const { return impl_->uart_counts; }
const std::vector<TraceEntry>& Simulator::trace() const { return impl_->trace_log; }
bool Simulator::logs_truncated() const { return impl_->truncated; }
std::optional<std::uint32_t> Simulator::lowest_sp() const { return impl_->lowest_sp; }
std::uint64_t Simulator::instructions() const { return impl_->executed; }
const std::optional<Handoff>& Simulator::handoff() const { return impl_->handoff; }

}  // namespace sim
