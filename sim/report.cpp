/*
 * Turns a stopped simulation into a report, either text for a person or JSON for a program. Both
 * forms read the same Simulator, Stop and ReportExtras and change none of them. The text form cuts
 * the console and the trace in two at the hand-off, using the counts stored in the Handoff, and
 * folds repeated CACHE operations into single lines. The JSON form writes the logged words and
 * trace entries one by one, with numbers in decimal. Small helpers supply the names, the number
 * formatting and the escaping for both.
 */
#include "sim/report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "sim/hex.h"

namespace sim {
namespace {

// The attribute lets GCC and Clang check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it in this position on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Output beyond 511 characters is cut without notice. Text of open length, such as console
    // output, symbol names and paths, is therefore joined with + and not passed through here.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Register and select together form the key: (12, 0) is Status but (12, 1) is IntCtl. A pair not
// listed gives "?", and trace_line prints both numbers beside the name, so the register can still
// be identified.
const char* cp0_name(std::uint32_t reg, std::uint32_t sel) {
    struct Name {
        std::uint32_t reg, sel;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {0, 0, "Index"},     {2, 0, "EntryLo0"}, {3, 0, "EntryLo1"}, {4, 0, "Context"},  {4, 2, "UserLocal"},
        {5, 0, "PageMask"},  {6, 0, "Wired"},    {7, 0, "HWREna"},   {8, 0, "BadVAddr"}, {9, 0, "Count"},
        {10, 0, "EntryHi"},  {11, 0, "Compare"}, {12, 0, "Status"},  {12, 1, "IntCtl"},  {12, 2, "SRSCtl"},
        {13, 0, "Cause"},    {14, 0, "EPC"},     {15, 1, "EBase"},   {16, 0, "Config"},  {17, 0, "LLAddr"},
        {18, 0, "WatchLo"},  {19, 0, "WatchHi"}, {23, 0, "Debug"},   {24, 0, "DEPC"},    {26, 0, "ErrCtl"},
        {28, 0, "TagLo"},    {28, 1, "DataLo"},  {29, 0, "TagHi"},   {30, 0, "ErrorEPC"}, {31, 0, "DESAVE"},
    };
    for (const Name& n : kNames) {
        if (n.reg == reg && n.sel == sel) return n.name;
    }
    return "?";
}

// The low two bits of the operation pick the cache, 0 for instruction and 1 for data, and the
// upper three the action: 0x10 and 0x11 are the same action on the two caches.
const char* cache_op_name(std::uint32_t op) {
    switch (op) {
    case 0x00: return "Index_Invalidate_I";
    case 0x01: return "Index_Writeback_Inv_D";
    case 0x10: return "Hit_Invalidate_I";
    case 0x11: return "Hit_Invalidate_D";
    case 0x15: return "Hit_Writeback_Inv_D";
    case 0x19: return "Hit_Writeback_D";
    default: return "?";
    }
}

// The nearest symbol at or below an address, within 64 KiB: "boot_main", "boot_main+0x1c".
std::string symbolic(const Symbols& symbols, std::uint32_t address) {
    const Symbols::value_type* best = nullptr;
    for (const auto& entry : symbols) {
        // Testing entry.second <= address first keeps the unsigned subtraction from wrapping. An
        // offset of 0xffff still matches and 0x10000 does not. With two symbols at one address,
        // the first one visited stays, because the comparison is strict.
        if (entry.second <= address && address - entry.second < 0x10000 &&
            (best == nullptr || entry.second > best->second)) {
            best = &entry;
        }
    }
    // An empty result means that no symbol is near enough; callers test for it.
    if (best == nullptr) return {};
    if (best->second == address) return best->first;
    return best->first + format("+0x%x", address - best->second);
}

std::string with_symbol(const Symbols& symbols, std::uint32_t address) {
    const std::string name = symbolic(symbols, address);
    return name.empty() ? hex(address) : hex(address) + " (" + name + ")";
}

std::string register_block(const Registers& r, const char* indent) {
    std::string text;
    for (unsigned n = 0; n < 32; ++n) {
        // Four registers make a row: the indent goes before n = 0, 4, 8 and so on, the line break
        // after n = 3, 7, 11. As 32 is a multiple of 4, the pc line below starts on a fresh row.
        text += format("%s%-4s %08x", n % 4 == 0 ? indent : "  ", gpr_name(n), r.gpr[n]);
        if (n % 4 == 3) text += '\n';
    }
    text += format("%spc   %08x  hi   %08x  lo   %08x  Status %08x\n", indent, r.pc, r.hi, r.lo, r.status);
    return text;
}

std::string trace_line(const TraceEntry& e) {
    switch (e.kind) {
    case TraceKind::kMtc0:
        return format("  %08x  mtc0   %-8s ($%u, %u) <- 0x%08x\n", e.pc, cp0_name(e.cp0_reg, e.cp0_sel), e.cp0_reg,
                      e.cp0_sel, e.value);
    case TraceKind::kCache:
        return format("  %08x  cache  %-22s 0x%08x\n", e.pc, cache_op_name(e.cache_op), e.address);
    case TraceKind::kSync: return format("  %08x  sync\n", e.pc);
    case TraceKind::kEhb: return format("  %08x  ehb\n", e.pc);
    }
    return {};
}

// Leaves the address out on purpose: in a loop it moves, and trace_text checks it against the
// step. Requiring kCache on both sides makes a SYNC or CP0 write end the run.
bool same_site(const TraceEntry& a, const TraceEntry& b) {
    return a.kind == TraceKind::kCache && b.kind == TraceKind::kCache && a.pc == b.pc && a.cache_op == b.cache_op;
}

// The trace for a person. A loop of CACHE operations (one operation, or a pair at the same line,
// repeated with the address moving by the same step each time) is one line; past kTraceLines lines
// the rest is only counted.
constexpr std::size_t kTraceLines = 300;

std::string trace_text(std::span<const TraceEntry> trace) {
    std::string text;
    std::size_t i = 0;
    std::size_t printed = 0;
    while (i < trace.size()) {
        // The limit counts lines, not entries, so a folded loop of a thousand operations uses up
        // one. text_report calls this once for each side of the hand-off, and each call has its
        // own limit.
        if (printed == kTraceLines) {
            text += format("  ... %zu more entries (--json lists every one)\n", trace.size() - i);
            break;
        }
        ++printed;
        const TraceEntry& a = trace[i];
        if (a.kind == TraceKind::kCache && i + 1 < trace.size()) {
            const TraceEntry& b = trace[i + 1];
            // Two operations at one address from different instructions are taken as the body of a
            // loop, such as a write-back followed by an invalidate. Otherwise the body is one
            // operation.
            const std::size_t period = b.kind == TraceKind::kCache && b.address == a.address && b.pc != a.pc ? 2 : 1;
            // The difference is unsigned and wraps for a loop that walks downwards: 0x1000 to
            // 0x0fe0 gives 0xffffffe0, which is printed below as -32. With no following body to
            // measure against, the step is 0.
            const std::uint32_t step = i + period < trace.size() ? trace[i + period].address - a.address : 0;
            std::size_t runs = 1;
            // Grows the run by whole bodies. Pairs at 0x1000, 0x1020 and 0x1040 are six entries:
            // period 2, step 0x20, and runs reaches 3 before next + period passes the end. A
            // half-finished body at the end is left for the outer loop.
            for (;;) {
                const std::size_t next = i + runs * period;
                if (next + period > trace.size()) break;
                bool repeats = true;
                for (std::size_t k = 0; k < period; ++k) {
                    const TraceEntry& e = trace[next + k];
                    // Each operation of a body is compared with a.address, which is enough for
                    // pairs since both halves share one address. The product wraps at 32 bits in
                    // step with the addresses, so downward loops match too.
                    repeats = repeats && same_site(e, trace[i + k]) &&
                              e.address == a.address + static_cast<std::uint32_t>(runs) * step;
                }
                if (!repeats) break;
                ++runs;
            }
            // Two bodies prove nothing, because the second one defined the step; the third is the
            // first that confirms it. Shorter runs are printed entry by entry.
            if (runs >= 3) {
                std::string ops;
                for (std::size_t k = 0; k < period; ++k) {
                    ops += (k ? " + " : "") + std::string(cache_op_name(trace[i + k].cache_op));
                }
                // The address of the last operation, not the end of its line: three runs from
                // 0x1000 in steps of 0x20 end at 0x1040.
                const auto last = static_cast<std::uint32_t>(a.address + (runs - 1) * step);
                if (step == kCacheLine) {
                    text += format("  %08x  cache  %s on %zu lines, 0x%08x to 0x%08x\n", a.pc, ops.c_str(), runs,
                                   a.address, last);
                } else {
                    text += format("  %08x  cache  %s %zu times, 0x%08x to 0x%08x in steps of %d\n", a.pc,
                                   ops.c_str(), runs, a.address, last, static_cast<std::int32_t>(step));
                }
                i += runs * period;
                continue;
            }
        }
        // Nothing was folded, so just this entry is consumed and the search for a loop starts
        // again at the next one.
        text += trace_line(a);
        ++i;
    }
    return text;
}

// --- JSON ---------------------------------------------------------------------------------------------

std::string json_string(std::string_view bytes) {
    std::string text = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default:
            if (c < 0x20 || c > 0x7E) {
                text += format("\\u%04x", c);   // bytes above 0x7E as the Latin-1 character
            } else {
                text += static_cast<char>(c);
            }
        }
    }
    return text + "\"";
}

std::string json_registers(const Registers& r) {
    std::string text = "{";
    // The comma after each register is right even for the last, because pc follows.
    for (unsigned n = 0; n < 32; ++n) text += format("\"%s\": %u, ", gpr_name(n), r.gpr[n]);
    return text + format("\"pc\": %u, \"hi\": %u, \"lo\": %u, \"status\": %u}", r.pc, r.hi, r.lo, r.status);
}

std::string json_optional(const std::optional<std::uint32_t>& value) {
    return value ? std::to_string(*value) : "null";
}

const char* kind_name(TraceKind kind) {
    switch (kind) {
    case TraceKind::kMtc0: return "mtc0";
    case TraceKind::kCache: return "cache";
    case TraceKind::kSync: return "sync";
    case TraceKind::kEhb: return "ehb";
    }
    return "?";
}

// These words go into the JSON and differ from the load and store of the function of the same name
// in sim/names.cpp. Both are in unnamed namespaces, so they do not clash.
const char* access_name(Access access) {
    switch (access) {
    case Access::kRead: return "read";
    case Access::kWrite: return "write";
    case Access::kFetch: return "fetch";
    }
    return "?";
}

}  // namespace

std::string plain_console(std::span<const std::uint32_t> thr_words) {
    std::string text;
    for (std::size_t i = 0; i < thr_words.size(); ++i) {
        // Only the low byte of a stored word is the character; the upper 24 bits are dropped here
        // but remain in the JSON's thr_words.
        const auto c = static_cast<unsigned char>(thr_words[i]);
        if (c == '\n') {
            text += '\n';
            // A carriage return right after a newline is swallowed. In the other order it stays
            // visible: "\r\n" gives \x0d and then the line break.
            if (i + 1 < thr_words.size() && static_cast<unsigned char>(thr_words[i + 1]) == '\r') ++i;
        } else if (c == '\t' || (c >= 0x20 && c <= 0x7E)) {
            text += static_cast<char>(c);
        } else {
            text += format("\\x%02x", c);
        }
    }
    return text;
}

std::string text_report(const Simulator& sim, const Stop& stop, const ReportExtras& extras) {
    const Symbols& symbols = sim.symbols();
    const std::optional<Handoff>& handoff = sim.handoff();
    const std::vector<std::uint32_t>& words = sim.thr_words();
    // Without a hand-off the whole console belongs to the first part.
    const std::size_t before = handoff ? handoff->console_words : words.size();

    // Keeps the "==" headings at the start of a line when the console stopped in mid-line. Empty
    // text stays empty, so no blank line appears.
    auto with_newline = [](std::string text) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        return text;
    };
    std::string text = with_newline(plain_console(std::span(words).first(before)));
    if (handoff) {
        const auto& r = handoff->registers.gpr;
        text += format("== hand-off to the kernel at 0x%08x after %" PRIu64 " instructions\n", kLoadAddress,
                       handoff->instructions);
        text += format("   a0 0x%08x  a1 0x%08x  a2 0x%08x  a3 0x%08x\n", r[kA0], r[kA1], r[kA2], r[kA3]);
        text += with_newline(plain_console(std::span(words).subspan(before)));
    }
    std::string what = stop.describe();
    // The symbols are the loader's: they name nothing in the kernel.
    if ((stop.outcome == Outcome::kBreakpoint || stop.outcome == Outcome::kHalt) && !stop.in_kernel) {
        const std::string name = symbolic(symbols, stop.pc);
        if (!name.empty()) what += " [" + name + "]";
    }
    text += "== stopped: " + what + "\n\n";

    text += format("instructions  %" PRIu64, sim.instructions());
    if (handoff) text += format(" (%" PRIu64 " before the hand-off)", handoff->instructions);
    // Below a tenth of a second the rate would mean little, and the test also keeps a zero out of
    // the division.
    if (extras.seconds >= 0.1) {
        text += format(", %.2f s, %.1f million a second", extras.seconds, sim.instructions() / extras.seconds / 1e6);
    }
    text += '\n';
    // After a hand-off the value saved at that moment is used, so that the kernel's own stack does
    // not count as the loader's.
    const auto loader_sp = handoff ? handoff->lowest_sp : sim.lowest_sp();
    text += "lowest sp     " + (loader_sp ? hex(*loader_sp) : std::string("never written"));
    text += handoff ? " before the hand-off\n" : "\n";
    const UartCounts counts = sim.uart_counts();
    text += format("UART          %" PRIu64 " THR stores, %" PRIu64 " LSR loads, %" PRIu64 " other accesses\n",
                   counts.thr_stores, counts.lsr_loads, counts.other);
    if (extras.comparison) {
        const Comparison& c = *extras.comparison;
        text += "compare       " + extras.compare_path + ": ";
        if (c.equal) {
            text += format("equal, %" PRIu64 " bytes from 0x%08x\n", c.length, kLoadAddress);
        } else {
            // Dereferenced without a test: a Comparison that is not equal must carry
            // first_difference.
            text += format("differs first at offset %" PRIu64 " (0x%08x) of %" PRIu64 " bytes\n",
                           *c.first_difference, static_cast<std::uint32_t>(kLoadAddress + *c.first_difference),
                           c.length);
        }
        text += extras.incoherent_line
                    ? "cache         line " + hex(*extras.incoherent_line) + " of those bytes is not coherent\n"
                    : std::string("cache         every line of those bytes is coherent\n");
    }
    if (sim.logs_truncated()) text += format("logs          cut at %zu entries each\n", kLogLimit);

    if (handoff) {
        text += "\nregisters at the hand-off\n" + register_block(handoff->registers, "  ");
    }
    // When the run ended at the hand-off itself, this block would repeat the one above. A run that
    // went on, or never got there, shows the registers at its stop.
    if (!handoff || stop.outcome != Outcome::kHandoff) {
        text += "\nregisters at the stop\n" + register_block(sim.registers(), "  ");
    }

    if (sim.tracing()) {
        const auto& trace = sim.trace();
        std::size_t n[4] = {0, 0, 0, 0};
        // The kind's numeric value is the index, so the four enumerators must stay 0 to 3 in the
        // order of the labels below; a fifth kind needs a larger array as well as a label.
        for (const TraceEntry& e : trace) ++n[static_cast<int>(e.kind)];
        text += format("\ntrace: %zu CP0 writes, %zu CACHE operations, %zu SYNC, %zu EHB\n", n[0], n[1], n[2], n[3]);
        // trace_entries is the trace's length at the hand-off, so it is also the index of the
        // kernel's first entry.
        const std::size_t split = handoff ? handoff->trace_entries : trace.size();
        text += trace_text(std::span(trace).first(split));
        if (split < trace.size()) {
            text += "  -- the kernel\n" + trace_text(std::span(trace).subspan(split));
        }
    } else {
        text += "\ntrace: off\n";
    }
    if (stop.outcome == Outcome::kBreakpoint) {
        text += "\nbreakpoint " + with_symbol(symbols, stop.pc) + "\n";
    }
    return text;
}

// The JSON is assembled by hand and each piece brings its own comma. The last field, seconds, has
// none, so a new field belongs before it.
std::string json_report(const Simulator& sim, const Stop& stop, const ReportExtras& extras) {
    const std::optional<Handoff>& handoff = sim.handoff();
    std::string j = "{\n";
    j += "  \"outcome\": \"" + std::string(outcome_name(stop.outcome)) + "\",\n";
    j += "  \"description\": " + json_string(stop.describe()) + ",\n";
    // All fields are written whatever the outcome, so a reader must look at outcome to know which
    // ones matter. exception_name takes its quotes from json_string, which leaves null unquoted;
    // that temporary string lives until the whole statement ends, long enough for format to read
    // it.
    j += format("  \"stop\": {\"pc\": %u, \"pc_known\": %s, \"address\": %u, \"access\": \"%s\", \"size\": %u, "
                "\"value\": %u, \"dirty\": %s, \"exception\": %d, \"exception_name\": %s, \"in_kernel\": %s},\n",
                stop.pc, stop.pc_known ? "true" : "false", stop.address, access_name(stop.access), stop.size,
                stop.value, stop.dirty ? "true" : "false", stop.exception,
                stop.outcome == Outcome::kException ? json_string(exception_name(stop.exception)).c_str() : "null",
                stop.in_kernel ? "true" : "false");
    j += "  \"registers\": " + json_registers(sim.registers()) + ",\n";
    if (handoff) {
        j += format("  \"handoff\": {\"entry\": %u, \"instructions\": %" PRIu64 ", \"console_words\": %zu, "
                    "\"trace_entries\": %zu, \"lowest_sp\": %s,\n",
                    kLoadAddress, handoff->instructions, handoff->console_words, handoff->trace_entries,
                    json_optional(handoff->lowest_sp).c_str());
        j += "              \"registers\": " + json_registers(handoff->registers) + "},\n";
    } else {
        j += "  \"handoff\": null,\n";
    }
    j += "  \"console\": " + json_string(sim.console()) + ",\n";
    j += "  \"thr_words\": [";
    const auto& words = sim.thr_words();
    for (std::size_t i = 0; i < words.size(); ++i) j += format("%s%u", i ? ", " : "", words[i]);
    j += "],\n";
    const UartCounts counts = sim.uart_counts();
    j += format("  \"uart\": {\"thr_stores\": %" PRIu64 ", \"lsr_loads\": %" PRIu64 ", \"other\": %" PRIu64 "},\n",
                counts.thr_stores, counts.lsr_loads, counts.other);
    j += std::string("  \"tracing\": ") + (sim.tracing() ? "true" : "false") + ",\n";
    j += "  \"trace\": [";
    const auto& trace = sim.trace();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TraceEntry& e = trace[i];
        // The separator goes before an entry, not after it, which avoids a trailing comma that
        // JSON would reject.
        j += i ? ",\n    " : "\n    ";
        switch (e.kind) {
        case TraceKind::kMtc0:
            j += format("{\"kind\": \"mtc0\", \"pc\": %u, \"reg\": %u, \"sel\": %u, \"value\": %u}", e.pc, e.cp0_reg,
                        e.cp0_sel, e.value);
            break;
        case TraceKind::kCache:
            j += format("{\"kind\": \"cache\", \"pc\": %u, \"op\": %u, \"address\": %u}", e.pc, e.cache_op, e.address);
            break;
        // SYNC and EHB have nothing to record beyond their address.
        default:
            j += format("{\"kind\": \"%s\", \"pc\": %u}", kind_name(e.kind), e.pc);
            break;
        }
    }
    j += trace.empty() ? "],\n" : "\n  ],\n";
    j += "  \"lowest_sp\": " + json_optional(sim.lowest_sp()) + ",\n";
    j += format("  \"instructions\": %" PRIu64 ",\n", sim.instructions());
    j += "  \"instructions_to_handoff\": " + (handoff ? std::to_string(handoff->instructions) : "null") + ",\n";
    if (extras.comparison) {
        const Comparison& c = *extras.comparison;
        // first_difference and incoherent_line are null when there is nothing to point at, so the
        // keys are present in any comparison.
        j += "  \"compare\": {\"file\": " + json_string(extras.compare_path) + format(", \"equal\": %s, ", c.equal ? "true" : "false") +
             format("\"length\": %" PRIu64 ", \"first_difference\": ", c.length) +
             (c.first_difference ? std::to_string(*c.first_difference) : "null") +
             ", \"incoherent_line\": " + json_optional(extras.incoherent_line) + "},\n";
    } else {
        j += "  \"compare\": null,\n";
    }
    j += std::string("  \"logs_truncated\": ") + (sim.logs_truncated() ? "true" : "false") + ",\n";
    j += format("  \"seconds\": %.3f\n", extras.seconds);
    return j + "}\n";
}

}  // namespace sim
