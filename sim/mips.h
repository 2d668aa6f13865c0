// The few facts about MIPS32r2 instruction words that the simulator needs: which instructions it
// watches, what a load or store addresses, and what a branch to itself looks like.
#pragma once

#include <cstdint>

namespace sim::mips {

constexpr std::uint32_t opcode(std::uint32_t w) { return w >> 26; }
constexpr std::uint32_t rs(std::uint32_t w) { return (w >> 21) & 31; }
constexpr std::uint32_t rt(std::uint32_t w) { return (w >> 16) & 31; }
constexpr std::uint32_t rd(std::uint32_t w) { return (w >> 11) & 31; }
constexpr std::uint32_t funct(std::uint32_t w) { return w & 63; }
constexpr std::int32_t simm16(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }

inline constexpr std::uint32_t kOpSpecial = 0x00;
inline constexpr std::uint32_t kOpRegimm = 0x01;
inline constexpr std::uint32_t kOpJ = 0x02;
inline constexpr std::uint32_t kOpJal = 0x03;
inline constexpr std::uint32_t kOpBeq = 0x04;
inline constexpr std::uint32_t kOpBlez = 0x06;
inline constexpr std::uint32_t kOpAddi = 0x08;
inline constexpr std::uint32_t kOpAddiu = 0x09;
inline constexpr std::uint32_t kOpLui = 0x0F;
inline constexpr std::uint32_t kOpCop0 = 0x10;
inline constexpr std::uint32_t kOpBeql = 0x14;
inline constexpr std::uint32_t kOpBlezl = 0x16;
inline constexpr std::uint32_t kOpSpecial2 = 0x1C;
inline constexpr std::uint32_t kOpSpecial3 = 0x1F;
inline constexpr std::uint32_t kOpCache = 0x2F;

inline constexpr std::uint32_t kCop0Mf = 0x00;
inline constexpr std::uint32_t kCop0Mt = 0x04;
inline constexpr std::uint32_t kCop0Mfmc0 = 0x0B;   // di, ei
inline constexpr std::uint32_t kFunctSync = 0x0F;
inline constexpr std::uint32_t kFunctSyscall = 0x0C;
inline constexpr std::uint32_t kFunctBreak = 0x0D;
inline constexpr std::uint32_t kEhb = 0x000000C0;   // sll $0, $0, 3

inline constexpr unsigned kSp = 29;

constexpr bool is_mtc0(std::uint32_t w) { return opcode(w) == kOpCop0 && rs(w) == kCop0Mt; }
constexpr bool is_cache(std::uint32_t w) { return opcode(w) == kOpCache; }
constexpr bool is_sync(std::uint32_t w) { return opcode(w) == kOpSpecial && funct(w) == kFunctSync && (w >> 11) == 0; }
constexpr bool is_ehb(std::uint32_t w) { return w == kEhb; }
constexpr std::uint32_t mtc0_sel(std::uint32_t w) { return w & 7; }

// The general register an instruction writes, or 0 when it writes none (or only $0 or ra by linking).
constexpr unsigned destination(std::uint32_t w) {
    switch (opcode(w)) {
    case kOpSpecial:
        switch (funct(w)) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:   // shifts
        case 0x09:                                                          // jalr
        case 0x0A: case 0x0B:                                               // movz, movn
        case 0x10: case 0x12:                                               // mfhi, mflo
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B:                                               // slt, sltu
            return rd(w);
        default:
            return 0;
        }
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:   // loads
    case 0x30: case 0x38:                                                          // ll, sc
        return rt(w);
    case kOpCop0:
        return rs(w) == kCop0Mf || rs(w) == kCop0Mfmc0 ? rt(w) : 0;
    case kOpSpecial2:
        return funct(w) == 0x02 || funct(w) == 0x20 || funct(w) == 0x21 ? rd(w) : 0;   // mul, clz, clo
    case kOpSpecial3:
        if (funct(w) == 0x00 || funct(w) == 0x04 || funct(w) == 0x3B) return rt(w);   // ext, ins, rdhwr
        return funct(w) == 0x20 ? rd(w) : 0;                                           // seb, seh, wsbh
    default:
        return 0;
    }
}
constexpr bool writes_sp(std::uint32_t w) { return destination(w) == kSp; }

// An unconditional branch or jump whose target is its own address: the CPU will stay there for ever.
constexpr bool is_branch_to_self(std::uint32_t w, std::uint32_t pc) {
    const bool back_one = (w & 0xFFFF) == 0xFFFF;   // target = pc + 4 - 4
    if (!back_one && (w >> 27) != 1) return false;  // neither such a branch nor j, jal: most words
    switch (opcode(w)) {
    case kOpBeq: case kOpBeql:
        return rs(w) == rt(w) && back_one;
    case kOpBlez: case kOpBlezl:
        return rs(w) == 0 && rt(w) == 0 && back_one;
    case kOpRegimm:   // bgez, bgezl, bgezal, bgezall of $0
        return rs(w) == 0 && (rt(w) == 0x01 || rt(w) == 0x03 || rt(w) == 0x11 || rt(w) == 0x13) && back_one;
    case kOpJ: case kOpJal:
        return (((pc + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2)) == pc;
    default:
        return false;
    }
}

// Whether the instruction has a delay slot: the word after it runs before the branch takes effect.
constexpr bool has_delay_slot(std::uint32_t w) {
    switch (opcode(w)) {
    case kOpSpecial:
        return funct(w) == 0x08 || funct(w) == 0x09;   // jr, jalr
    case kOpRegimm:
        return rt(w) <= 0x03 || (rt(w) >= 0x10 && rt(w) <= 0x13);
    case kOpJ: case kOpJal: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x14: case 0x15: case 0x16: case 0x17:
        return true;
    case 0x11: case 0x12:   // bc1x, bc2x
        return rs(w) == 0x08;
    default:
        return false;
    }
}

// A load, store or CACHE: its effective address is base + offset.
struct MemoryOp {
    bool is = false;
    bool store = false;
    unsigned size = 0;        // bytes; lwl, lwr, swl, swr name the aligned word
    bool word_part = false;   // lwl, lwr, swl, swr
};
constexpr MemoryOp memory_op(std::uint32_t w) {
    switch (opcode(w)) {
    case 0x20: case 0x24: return {true, false, 1, false};   // lb, lbu
    case 0x21: case 0x25: return {true, false, 2, false};   // lh, lhu
    case 0x23: case 0x30: return {true, false, 4, false};   // lw, ll
    case 0x22: case 0x26: return {true, false, 4, true};    // lwl, lwr
    case 0x28: return {true, true, 1, false};               // sb
    case 0x29: return {true, true, 2, false};               // sh
    case 0x2B: case 0x38: return {true, true, 4, false};    // sw, sc
    case 0x2A: case 0x2E: return {true, true, 4, true};     // swl, swr
    case kOpCache: return {true, false, 1, false};
    default: return {};
    }
}

}  // namespace sim::mips
