// Names of registers, outcomes and CPU exceptions, and the one-line description of a stop.

#include <charconv>
#include <cstdio>

#include "sim/hex.h"
#include "sim/sim.h"

namespace sim {
namespace {

// A register's position here is its number, and both gpr_name and gpr_number rely on that: entry
// 29 is sp, the value of kSp in sim/mips.h.
constexpr const char* kGprNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

// The emulator's exception numbers, in its own order, with what each means where it is plain.
struct ExceptionName {
    const char* name;
    const char* meaning;
};
// exception_name and Stop::describe index this directly, so a row's position must equal the
// emulator's number: 17 gives Sys. Inserting or dropping a row in the middle would rename all
// those after it.
constexpr ExceptionName kExceptions[] = {
    {"Reset", "reset"},
    {"SReset", "soft reset"},
    {"DSS", "debug single step"},
    {"DINT", "debug interrupt"},
    {"DDBL", "debug data break on a load"},
    {"DDBS", "debug data break on a store"},
    {"NMI", "non-maskable interrupt"},
    {"MCheck", "machine check"},
    {"Int", "interrupt"},
    {"DFWATCH", "deferred watch"},
    {"DIB", "debug instruction break"},
    {"IWATCH", "watch on an instruction fetch"},
    {"AdEL", "address error on a load or fetch"},
    {"AdES", "address error on a store"},
    {"TLBF", "TLB fault"},
    {"IBE", "bus error on a fetch"},
    {"DBp", "debug breakpoint"},
    {"Sys", "syscall"},
    {"Bp", "break instruction"},
    {"CpU", "coprocessor unusable"},
    {"RI", "reserved instruction"},
    {"Ov", "integer overflow"},
    {"Tr", "trap"},
    {"FPE", "floating-point exception"},
    {"DWATCH", "watch on a data access"},
    {"LTLBL", "TLB fault on a load"},
    {"TLBL", "TLB miss on a load or fetch"},
    {"TLBS", "TLB miss on a store"},
    {"DBE", "bus error on a data access"},
    {"Thread", "thread exception"},
    {"MDMX", "MDMX unusable"},
    {"C2E", "coprocessor 2 exception"},
    {"CacheErr", "cache error"},
    {"DSPDis", "DSP disabled"},
    {"MSADis", "MSA disabled"},
    {"MSAFPE", "MSA floating-point exception"},
    {"TLBXI", "TLB execute inhibit"},
    {"TLBRI", "TLB read inhibit"},
};

const char* access_name(Access access) {
    switch (access) {
    case Access::kRead: return "load";
    case Access::kWrite: return "store";
    case Access::kFetch: return "fetch";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler that warns
    // about switches can point out an enumerator added later.
    return "access";
}

// " by the instruction at X", or where the fault could not be pinned to one instruction.
std::string where(const Stop& s) {
    // When pc_known is false, pc is reported as the block's address, so the text must not blame
    // the instruction there.
    if (s.pc_known) return " by the instruction at " + hex(s.pc);
    return " in the block at " + hex(s.pc);
}

}  // namespace

// The bound check lets a caller pass any number; 32 and above give "?" rather than a read past the
// table.
const char* gpr_name(unsigned number) { return number < 32 ? kGprNames[number] : "?"; }

// Accepts a table name, s8 or a decimal number, each with at most one leading $: "sp", "$sp", "29"
// and "$29" all give 29. Names are case-sensitive, and anything else gives nullopt.
std::optional<unsigned> gpr_number(std::string_view name) {
    if (!name.empty() && name.front() == '$') name.remove_prefix(1);
    for (unsigned n = 0; n < 32; ++n) {
        if (name == kGprNames[n]) return n;
    }
    // The table has room for one name per register and lists this one as fp, so its second name is
    // matched apart.
    if (name == "s8") return kFp;
    unsigned n = 0;
    // from_chars stops at the first character that is not a digit, so success alone is not enough:
    // "29x" parses as 29 but leaves end short of the text's end and is refused. "32" parses fully
    // and fails the range check.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (error == std::errc() && end == name.data() + name.size() && !name.empty() && n < 32) return n;
    return std::nullopt;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::kHandoff: return "handoff";
    case Outcome::kBreakpoint: return "breakpoint";
    case Outcome::kHalt: return "halt";
    case Outcome::kUnmapped: return "unmapped";
    case Outcome::kBudget: return "budget";
    case Outcome::kCoherenceFault: return "coherence";
    case Outcome::kException: return "exception";
    case Outcome::kBadUartAccess: return "uart";
    }
    return "?";
}

// Negative numbers and those past the table give "unknown"; the size is cast to int so that a
// negative number is not converted to a large unsigned one.
const char* exception_name(int number) {
    if (number >= 0 && number < static_cast<int>(std::size(kExceptions))) return kExceptions[number].name;
    return "unknown";
}

// The outcome decides which fields of the Stop are read; the others do not reach the text. Both
// reports in sim/report.cpp use this wording.
std::string Stop::describe() const {
    std::string text;
    switch (outcome) {
    case Outcome::kHandoff:
        text = "hand-off to the kernel at " + hex(pc);
        break;
    case Outcome::kBreakpoint:
        text = "breakpoint at " + hex(pc);
        if (!resumable) text += ", in a delay slot: the run cannot go on from there";
        break;
    case Outcome::kHalt:
        text = "halted at " + hex(pc) + " (a branch to itself)";
        break;
    case Outcome::kUnmapped:
        // For a fetch the faulting address is itself the place where execution went wrong, so
        // neither a size nor an instruction is added.
        if (access == Access::kFetch) {
            text = "fetch from unmapped memory at " + hex(address);
        } else {
            text = std::string("unmapped ") + access_name(access) + " of " + std::to_string(size) + " bytes at " +
                   hex(address) + where(*this);
        }
        break;
    case Outcome::kBudget:
        text = "instruction budget used up; next instruction at " + hex(pc);
        break;
    case Outcome::kCoherenceFault:
        text = "coherence fault: the fetch at " + hex(pc) + " reads line " + hex(address) +
               (dirty ? ", which holds stores not written back from the data cache"
                      : ", which was stored to and not since invalidated in the instruction cache");
        break;
    case Outcome::kException: {
        // The range is checked again because the meaning is read straight from the table. A number
        // outside it, say 50, reads "CPU exception unknown (emulator number 50)".
        const bool known = exception >= 0 && exception < static_cast<int>(std::size(kExceptions));
        text = std::string("CPU exception ") + exception_name(exception) + " (" +
               (known ? kExceptions[exception].meaning : "emulator number " + std::to_string(exception)) + ")" +
               where(*this);
        // A size of 0 leaves the access out, as does an unknown pc.
        if (pc_known && size != 0) text += std::string(", ") + access_name(access) + " at " + hex(address);
        break;
    }
    case Outcome::kBadUartAccess:
        // size is in bytes, so 1 is printed as 8-bit. The value is shown for stores alone.
        text = std::to_string(size * 8) + "-bit UART " + access_name(access) + " at " + hex(address) +
               (access == Access::kWrite ? " of " + hex(value) : std::string()) + where(*this) +
               ": the UART takes only 32-bit THR stores and LSR loads through " + hex(kUartBase);
        break;
    }
    if (in_kernel) text += " (in the kernel)";
    return text;
}

}  // namespace sim
