// The LZMA-alone stream: its 13-byte header, the probability workspace and the decoder that writes the
// image to the load region in one pass. The output is its own dictionary: a match copies bytes already
// written there, so there is no window, no circular buffer and no second copy of anything.
//
// Freestanding: no library call of any kind, the same source for the board and the host tests.

#include "lzma/lzma.h"

#include <cstdint>

#include "board.h"
#include "boot/data_area.h"

namespace {

// Properties byte p = (pb * 5 + lp) * 9 + lc; 225 = 9 * 5 * 5 is the first value no triple gives.
constexpr std::uint32_t kPropertiesLimit = 225;

// Probabilities are 11-bit fractions of kBitModelTotal; each bit moves one by 1/32 of its distance to
// the nearer end.
constexpr std::uint32_t kBitModelBits = 11;
constexpr std::uint32_t kBitModelTotal = 1u << kBitModelBits;
constexpr std::uint32_t kMoveBits = 5;
constexpr std::uint32_t kProbabilityInit = kBitModelTotal / 2;
// The range is kept at kTopValue or more by shifting in one byte whenever it falls below.
constexpr std::uint32_t kTopValue = 1u << 24;

// Word offsets of the blocks of decoder_workspace.
constexpr std::uint32_t kIsMatch = 0;           // (state << 4) + posState
constexpr std::uint32_t kIsRep = 192;           // state
constexpr std::uint32_t kIsRepG0 = 204;         // state
constexpr std::uint32_t kIsRepG1 = 216;         // state
constexpr std::uint32_t kIsRepG2 = 228;         // state
constexpr std::uint32_t kIsRep0Long = 240;      // (state << 4) + posState
constexpr std::uint32_t kPosSlot = 432;         // four 6-bit trees, by lenState
constexpr std::uint32_t kSpecPos = 688;         // reverse trees of the slots 4..13, back to back
constexpr std::uint32_t kAlign = 802;           // one 4-bit reverse tree
constexpr std::uint32_t kLenCoder = 818;        // lengths of simple matches
constexpr std::uint32_t kRepLenCoder = 1332;    // lengths of rep matches
constexpr std::uint32_t kLiteral = 1846;        // 768 words per literal context
constexpr std::uint32_t kLiteralContextWords = 768;

// Inside a length coder.
constexpr std::uint32_t kLenChoice = 0;
constexpr std::uint32_t kLenChoice2 = 1;
constexpr std::uint32_t kLenLow = 2;        // 16 three-bit trees, 8 words each, by posState
constexpr std::uint32_t kLenMid = 130;      // the same
constexpr std::uint32_t kLenHigh = 258;     // one eight-bit tree
constexpr std::uint32_t kLenCoderWords = 514;
constexpr std::uint32_t kLenLowSymbols = 8;
constexpr std::uint32_t kLenMidSymbols = 8;
constexpr std::uint32_t kMatchMinLen = 2;

// Distance slots below kStartPosModelIndex are the distance itself; up to kEndPosModelIndex the low
// bits come from the SpecPos trees, above it from direct bits and the Align tree.
constexpr std::uint32_t kStartPosModelIndex = 4;
constexpr std::uint32_t kEndPosModelIndex = 14;
constexpr std::uint32_t kAlignBits = 4;
constexpr std::uint32_t kLenStates = 4;

// States 0..6 follow a literal (or nothing yet); 7..11 follow a match, long rep or short rep, and make
// the next literal a matched one.
constexpr std::uint32_t kNumStates = 12;
constexpr std::uint32_t kLiteralStates = 7;

// The decoder holds a state as the byte offset of its 16 words in IsMatch (and in IsRep0Long): those
// words are then one addition away, and the state's one word in IsRep to IsRepG2 one shift.
constexpr std::uint32_t kStateShift = 6;
constexpr std::uint32_t state_offset(std::uint32_t state) { return state << kStateShift; }
constexpr std::uint32_t kLiteralStatesEnd = state_offset(kLiteralStates);

static_assert(kIsRep == kIsMatch + (kNumStates << 4));
static_assert(kIsRepG0 == kIsRep + kNumStates && kIsRepG1 == kIsRepG0 + kNumStates);
static_assert(kIsRepG2 == kIsRepG1 + kNumStates && kIsRep0Long == kIsRepG2 + kNumStates);
static_assert(kPosSlot == kIsRep0Long + (kNumStates << 4));
static_assert(kSpecPos == kPosSlot + (kLenStates << 6));
static_assert(kAlign == kSpecPos + 114 && kLenCoder == kAlign + (1u << kAlignBits));
static_assert(kRepLenCoder == kLenCoder + kLenCoderWords && kLiteral == kRepLenCoder + kLenCoderWords);
static_assert(kLenHigh + 256 == kLenCoderWords && kLenMid == kLenLow + 16 * 8);

// The range decoder's state. It lives in locals of lzma_decode for the whole decode; every operation
// below is inlined into the loop so that the four fields stay in registers.
struct RangeDecoder {
    std::uint32_t range;             // width of the interval; kTopValue or more after a normalisation
    std::uint32_t code;              // the coded value's offset from the interval's low end
    const std::uint8_t* in_pos;      // next byte of range-coded data
    const std::uint8_t* in_end;      // one past the stream's last byte
    // Not state: kTopValue, which rc_init hides from the compiler so that it stays in a register
    // beside the four fields. Every normalisation test is then one comparison on either core;
    // left visible, the constant is rebuilt before each test on the board.
    std::uint32_t top;
};

// What a bit operation gives back: the bit, or kRcFail when its normalisation found the input used
// up. Inlined, the compiler threads each result straight to the branch that tests it.
constexpr std::uint32_t kRcFail = ~0u;

// The per-call state of the packet decoder.
struct LzmaDecoderState {
    std::uint32_t state;            // 0..11 as state_offset(0..11), see kLiteralStates
    std::uint32_t rep0;             // latest distance; never exceeds out_count once a byte is out
    std::uint32_t previous_byte;    // the byte written last, 0 before the first
    std::uint32_t pb_mask;          // (1 << pb) - 1, for posState
    std::uint32_t lp_mask;          // (1 << lp) - 1, for the literal context
};

// The three distances used before rep0, most recent first; each never exceeds out_count once a byte
// is out. Only the rep paths read them, so they are kept in memory (lzma_decode hides their address
// from the compiler) and their registers go to the hot paths.
struct OlderDistances {
    std::uint32_t rep1, rep2, rep3;
};

#define QUORVEL_INLINE [[gnu::always_inline]] inline

// A probability word reached by a byte offset: the tree walks keep their index pre-scaled by the word
// size, as MIPS has no scaled-index addressing.
QUORVEL_INLINE std::uint32_t* word_at(std::uint32_t* base, std::uint32_t byte_offset) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(base) + byte_offset);
}

// The state transitions, on states held as offsets. After a literal: below 4 to 0, 4..9 down by 3,
// 10 and 11 down by 6. After a match, a long rep or a short rep: 7, 8 or 9 when the state was a
// literal one, 10, 11 or 11 otherwise.
QUORVEL_INLINE std::uint32_t state_after_plain_literal(std::uint32_t state) {
    return state < state_offset(4) ? 0 : state - state_offset(3);
}
QUORVEL_INLINE std::uint32_t state_after_matched_literal(std::uint32_t state) {
    return state < state_offset(10) ? state - state_offset(3) : state - state_offset(6);
}
QUORVEL_INLINE std::uint32_t state_after_match(std::uint32_t state) {
    return state < kLiteralStatesEnd ? state_offset(7) : state_offset(10);
}
QUORVEL_INLINE std::uint32_t state_after_long_rep(std::uint32_t state) {
    return state < kLiteralStatesEnd ? state_offset(8) : state_offset(11);
}
QUORVEL_INLINE std::uint32_t state_after_short_rep(std::uint32_t state) {
    return state < kLiteralStatesEnd ? state_offset(9) : state_offset(11);
}

// The byte offset of a state's one word in IsRep, IsRepG0, IsRepG1 or IsRepG2.
QUORVEL_INLINE std::uint32_t state_word(std::uint32_t state) { return state >> (kStateShift - 2); }

// The probability after a 0: p + ((kBitModelTotal - p) >> kMoveBits), which for every p below
// kBitModelTotal equals p - ((p - (kBitModelTotal - 31)) >> kMoveBits) with an arithmetic shift; this
// form needs no 2048 in a register.
QUORVEL_INLINE std::uint32_t probability_after_0(std::uint32_t p) {
    constexpr std::uint32_t kBias = kBitModelTotal - (1u << kMoveBits) + 1;
    return p - static_cast<std::uint32_t>(static_cast<std::int32_t>(p - kBias) >> kMoveBits);
}

// The probability after a 1.
QUORVEL_INLINE std::uint32_t probability_after_1(std::uint32_t p) { return p - (p >> kMoveBits); }

// Asks for the cache line of the output byte `back` bytes below out[count], already written, at or near
// where a copy will soon read: a distance may reach back megabytes, and the copy's first load would
// otherwise wait for memory with the next literal's context behind it. A hint only, with no effect
// on what is decoded; the address is formed as an integer, so that no pointer leaves the region. It
// goes in one register so that the board gets the plain PREF, not the indexed form that belongs to
// the floating-point unit.
QUORVEL_INLINE void prefetch_output(const std::uint8_t* out, std::uint32_t count, std::uint32_t back) {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out) + count - back;
    asm("" : "+r"(at));
    __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// A 32-bit word at any alignment, which may alias the output's bytes.
struct [[gnu::packed, gnu::may_alias]] UnalignedWord {
    std::uint32_t value;
};

// Copies the four bytes at from to to; the two may lie at any alignment but do not overlap.
QUORVEL_INLINE void copy_word(std::uint8_t* to, const std::uint8_t* from) {
    reinterpret_cast<UnalignedWord*>(to)->value = reinterpret_cast<const UnalignedWord*>(from)->value;
}

// Five start bytes; the first enters code and is shifted out again by the other four.
[[nodiscard]] QUORVEL_INLINE bool rc_init(RangeDecoder& rc, const std::uint8_t* first, const std::uint8_t* end) {
    rc.in_pos = first;
    rc.in_end = end;
    rc.code = 0;
    for (int i = 0; i < 5; ++i) {
        if (rc.in_pos == rc.in_end) return false;
        rc.code = (rc.code << 8) | *rc.in_pos++;
    }
    rc.range = 0xFFFFFFFF;
    rc.top = kTopValue;
    asm("" : "+r"(rc.top));    // opaque from here on
    return true;
}

// Brings the range back to kTopValue or more with one byte; false when that byte is not there.
[[nodiscard]] QUORVEL_INLINE bool rc_normalize(RangeDecoder& rc) {
    if (rc.range < rc.top) {
        if (rc.in_pos == rc.in_end) [[unlikely]]
            return false;
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.in_pos++;
    }
    return true;
}

// The arithmetic of one adaptive bit on the probability word *p, once normalised: true for a 1. The
// word adapts towards the bit decoded. A 0 is the likelier bit, and its path is laid out as the
// straight one: the hint's probability is the one that measured best on both cores.
[[nodiscard]] QUORVEL_INLINE bool rc_decide(RangeDecoder& rc, std::uint32_t* p) {
    const std::uint32_t probability = *p;
    const std::uint32_t bound = (rc.range >> kBitModelBits) * probability;
    if (__builtin_expect_with_probability(rc.code < bound, 1, 0.7)) {
        rc.range = bound;
        *p = probability_after_0(probability);
        return false;
    }
    rc.range -= bound;
    rc.code -= bound;
    *p = probability_after_1(probability);
    return true;
}

// One adaptive bit: the normalisation, then the bit, 0 or 1; kRcFail when the input ran out.
[[nodiscard]] QUORVEL_INLINE std::uint32_t rc_bit(RangeDecoder& rc, std::uint32_t* p) {
    if (!rc_normalize(rc)) return kRcFail;
    return rc_decide(rc, p) ? 1 : 0;
}

// n bits of probability one half, 1 <= n <= 26, the first the most significant, shifted in below the
// bits that `value` holds already (at most two); false when the input runs out. Half of these bits are
// 1 and no predictor guesses them, so no step branches on its bit: the bits are gathered inverted,
// each the "code < range" test itself, and the subtraction is masked. The walk needs no count: the
// inverted word starts with a 1 that the last step's shift brings to bit 31, and the bits between it
// and the ones decoded hold value inverted, so that the last inversion leaves bit 31 clear.
[[nodiscard]] QUORVEL_INLINE bool rc_direct_bits(RangeDecoder& rc, std::uint32_t n, std::uint32_t& value) {
    const std::uint32_t marker = 0x80000000u >> n;
    std::uint32_t inverted = (marker + marker - 1) - value;
    do {
        inverted <<= 1;
        if (__builtin_expect(rc.range < rc.top, 0)) {
            if (rc.in_pos == rc.in_end) [[unlikely]]
                return false;
            // The byte's shift and this bit's halving in one: range < 2^24, so nothing falls out.
            rc.range <<= 7;
            rc.code = (rc.code << 8) | *rc.in_pos++;
        } else {
            rc.range >>= 1;
        }
        const std::uint32_t zero = rc.code < rc.range ? 1 : 0;
        rc.code -= rc.range & (zero - 1);
        inverted |= zero;
    } while (static_cast<std::int32_t>(inverted) >= 0);
    value = ~inverted;
    return true;
}

// One step of a bit tree: the bit on the word at byte offset index, and index moves to the child
// that the bit names. False when the input ran out.
[[nodiscard]] QUORVEL_INLINE bool rc_tree_step(RangeDecoder& rc, std::uint32_t* base, std::uint32_t& index) {
    if (!rc_normalize(rc)) return false;
    const bool one = rc_decide(rc, word_at(base, index));
    index = (index << 1) + (one ? 4 : 0);
    return true;
}

// The trees below have their root at word 1 of base and are walked most significant bit first; a
// node's children are the words 2 * node and 2 * node + 1, and the leaves of an n-bit tree are the
// nodes 2^n .. 2^(n+1) - 1.

// The last n steps of a walk, from the node `node` reached by the steps before; the node at the walk's
// end, or kRcFail when the input ran out. n is a constant at every call, so the walk unrolls.
[[nodiscard]] QUORVEL_INLINE std::uint32_t rc_bit_tree_from(RangeDecoder& rc, std::uint32_t* base, std::uint32_t node,
                                                            std::uint32_t n) {
    std::uint32_t index = node << 2;
#pragma GCC unroll 8
    for (std::uint32_t i = 0; i < n; ++i)
        if (!rc_tree_step(rc, base, index)) return kRcFail;
    return index >> 2;
}

// The walk from node kNode laid out as the tree itself: every node is code of its own, reached only
// by the branch of its parent's bit, so that no step forms an index, no path jumps back to a step
// shared with its sibling, and each leaf knows itself; the leaf reached, or kRcFail when the input
// ran out. kBits is the number of bits below kNode: 2^kBits - 1 steps of code, so for the first
// levels of a tree, or for small trees only.
template <std::uint32_t kNode, std::uint32_t kBits>
[[nodiscard]] QUORVEL_INLINE std::uint32_t rc_spread_tree(RangeDecoder& rc, std::uint32_t* base) {
    if constexpr (kBits == 0) {
        return kNode;
    } else {
        if (!rc_normalize(rc)) return kRcFail;
        if (rc_decide(rc, base + kNode)) return rc_spread_tree<2 * kNode + 1, kBits - 1>(rc, base);
        return rc_spread_tree<2 * kNode, kBits - 1>(rc, base);
    }
}

// rc_reverse_bit_tree laid out node by node like rc_spread_tree: each leaf knows the value its path
// spells, kValue the bits taken so far and kWeight the weight of the next.
template <std::uint32_t kNode, std::uint32_t kBits, std::uint32_t kValue, std::uint32_t kWeight>
[[nodiscard]] QUORVEL_INLINE std::uint32_t rc_spread_reverse_tree(RangeDecoder& rc, std::uint32_t* base) {
    if constexpr (kBits == 0) {
        return kValue;
    } else {
        if (!rc_normalize(rc)) return kRcFail;
        if (rc_decide(rc, base + kNode))
            return rc_spread_reverse_tree<2 * kNode + 1, kBits - 1, kValue + kWeight, 2 * kWeight>(rc, base);
        return rc_spread_reverse_tree<2 * kNode, kBits - 1, kValue, 2 * kWeight>(rc, base);
    }
}

// A whole n-bit tree as a loop, for the trees too rarely walked to be worth their code unrolled; the
// symbol, the leaf less 2^n.
[[nodiscard]] QUORVEL_INLINE std::uint32_t rc_bit_tree_loop(RangeDecoder& rc, std::uint32_t* base,
                                                            std::uint32_t n) {
    std::uint32_t index = 4;
    const std::uint32_t end = 4u << n;
#pragma GCC unroll 1
    do {
        if (!rc_tree_step(rc, base, index)) return kRcFail;
    } while (index < end);
    return (index >> 2) - (1u << n);
}

// One step of a reverse bit tree: as rc_tree_step, and a 1 also adds the step's weight to value.
[[nodiscard]] QUORVEL_INLINE bool rc_reverse_step(RangeDecoder& rc, std::uint32_t* base, std::uint32_t& index,
                                                  std::uint32_t& value, std::uint32_t weight) {
    if (!rc_normalize(rc)) return false;
    const bool one = rc_decide(rc, word_at(base, index));
    index = (index << 1) + (one ? 4 : 0);
    value += one ? weight : 0;
    return true;
}

// An n-bit tree walked from its root, but the first bit decoded is bit 0 of the result.
// kRcFail when the input ran out.
[[nodiscard]] QUORVEL_INLINE std::uint32_t rc_reverse_bit_tree(RangeDecoder& rc, std::uint32_t* base,
                                                               std::uint32_t n) {
    std::uint32_t index = 4;
    std::uint32_t value = 0;
#pragma GCC unroll 1
    for (std::uint32_t weight = 1; weight < (1u << n); weight <<= 1)
        if (!rc_reverse_step(rc, base, index, value, weight)) return kRcFail;
    return value;
}

// The one test after the last bit: a range below kTopValue would need one more byte.
[[nodiscard]] QUORVEL_INLINE bool rc_final_check(const RangeDecoder& rc) {
    return !(rc.range < kTopValue && rc.in_pos == rc.in_end);
}

// A literal, its bits most significant first, the tree index in bytes; kRcFail when the input ran
// out. After a literal (`matched` false) the byte is the plain eight-bit tree of its context, the
// commonest walk of all: its first four levels are laid out node by node. Right after a match or rep
// its bits are decoded against those of the match byte for as long as they agree, the first that
// differs included, on words 0x100 + 0x100 * match bit + tree index; the bits after that take the
// plain tree from the index reached: the switch enters the plain steps at the first bit still to
// decode, and as every way out of the matched bits knows that bit, each goes straight to its case.
[[nodiscard]] QUORVEL_INLINE std::uint32_t lzma_decode_literal(RangeDecoder& rc, std::uint32_t* literal, bool matched,
                                                               std::uint32_t match_byte) {
    if (!matched) {
        std::uint32_t node = rc_spread_tree<1, 4>(rc, literal);
        if (node != kRcFail) node = rc_bit_tree_from(rc, literal, node, 4);
        return node == kRcFail ? kRcFail : node - 0x100;
    }

    constexpr std::uint32_t kMatchedWords = 0x100 * sizeof(std::uint32_t);
    // The matched words' base in a register of its own: each step then forms its address with two
    // additions, where the compiler would otherwise add the constant again at every step.
    std::uint32_t* matched_words = word_at(literal, kMatchedWords);
    asm("" : "+r"(matched_words));
    std::uint32_t symbol = 4;
    std::uint32_t decoded = 0;    // bits taken against the match byte
#pragma GCC unroll 8
    for (std::uint32_t i = 0; i < 8; ++i) {
        // The match byte's bit i from the top, as 0 or kMatchedWords.
        const std::uint32_t match_bit = (match_byte << (i + 3)) & kMatchedWords;
        if (!rc_normalize(rc)) return kRcFail;
        decoded = i + 1;
        if (rc_decide(rc, word_at(matched_words, match_bit + symbol))) {
            symbol = (symbol << 1) + 4;
            if (match_bit == 0) break;
        } else {
            symbol <<= 1;
            if (match_bit != 0) break;
        }
    }
    switch (decoded) {
    case 1: if (!rc_tree_step(rc, literal, symbol)) return kRcFail; [[fallthrough]];
    case 2: if (!rc_tree_step(rc, literal, symbol)) return kRcFail; [[fallthrough]];
    case 3: if (!rc_tree_step(rc, literal, symbol)) return kRcFail; [[fallthrough]];
    case 4: if (!rc_tree_step(rc, literal, symbol)) return kRcFail; [[fallthrough]];
    case 5: if (!rc_tree_step(rc, literal, symbol)) return kRcFail; [[fallthrough]];
    case 6: if (!rc_tree_step(rc, literal, symbol)) return kRcFail; [[fallthrough]];
    case 7: if (!rc_tree_step(rc, literal, symbol)) return kRcFail; [[fallthrough]];
    default: break;
    }
    return (symbol >> 2) - 0x100;
}

// The length symbol, 0..271, from LenCoder or RepLenCoder; kRcFail when the input ran out. The low
// and mid trees are laid out node by node: their leaves are the nodes 8..15, eight plus the bits.
[[nodiscard]] QUORVEL_INLINE std::uint32_t lzma_decode_length(RangeDecoder& rc, std::uint32_t* coder,
                                                              std::uint32_t pos_state) {
    std::uint32_t bit = rc_bit(rc, coder + kLenChoice);
    if (bit == kRcFail) return kRcFail;
    if (bit == 0) {
        const std::uint32_t symbol = rc_spread_tree<1, 3>(rc, coder + kLenLow + (pos_state << 3));
        if (symbol == kRcFail) return kRcFail;
        return symbol - kLenLowSymbols;
    }
    bit = rc_bit(rc, coder + kLenChoice2);
    if (bit == kRcFail) return kRcFail;
    std::uint32_t symbol;
    if (bit == 0) {
        symbol = rc_spread_tree<1, 3>(rc, coder + kLenMid + (pos_state << 3));
        if (symbol == kRcFail) return kRcFail;
        return kLenLowSymbols + (symbol - kLenMidSymbols);
    }
    symbol = rc_bit_tree_loop(rc, coder + kLenHigh, 8);
    if (symbol == kRcFail) return kRcFail;
    return kLenLowSymbols + kLenMidSymbols + symbol;
}

// The distance symbol for lenState 0..3; 0xFFFFFFFF is the end marker. Input running out is reported
// through ok, as every 32-bit value is a distance symbol. out and out_count only place a prefetch.
[[nodiscard]] QUORVEL_INLINE std::uint32_t lzma_decode_distance(RangeDecoder& rc, std::uint32_t* probs,
                                                                std::uint32_t len_state, const std::uint8_t* out,
                                                                std::uint32_t out_count, bool& ok) {
    // The slot tree's first four levels node by node, its last two walked.
    std::uint32_t* const slot_tree = probs + kPosSlot + (len_state << 6);
    std::uint32_t node = rc_spread_tree<1, 4>(rc, slot_tree);
    if (node != kRcFail) node = rc_bit_tree_from(rc, slot_tree, node, 2);
    if (node == kRcFail) {
        ok = false;
        return 0;
    }
    const std::uint32_t slot = node - 64;
    if (slot < kStartPosModelIndex) return slot;
    const std::uint32_t n = (slot >> 1) - 1;
    std::uint32_t distance;
    std::uint32_t low;
    if (slot < kEndPosModelIndex) {
        distance = (2 | (slot & 1)) << n;
        low = rc_reverse_bit_tree(rc, probs + kSpecPos + distance - slot - 1, n);
    } else {
        // The two top bits, then the direct bits, then room for the Align bits.
        distance = 2 | (slot & 1);
        if (!rc_direct_bits(rc, n - kAlignBits, distance)) {
            ok = false;
            return 0;
        }
        distance <<= kAlignBits;
        // All but the four Align bits are known: the source lies at most 16 bytes below
        // out[out_count - distance], which is kept within the bytes written.
        prefetch_output(out, out_count, distance < out_count ? distance : out_count);
        // The Align tree follows every distance of 128 or more: laid out node by node.
        low = rc_spread_reverse_tree<1, kAlignBits, 0, 1>(rc, probs + kAlign);
    }
    if (low == kRcFail) {
        ok = false;
        return 0;
    }
    return distance + low;
}

}  // namespace

std::uint32_t stream_read_byte() {
    const std::uint32_t byte = *stream_pos;
    ++stream_pos;
    --stream_left;
    return byte;
}

HeaderResult lzma_read_header() {
    // The properties byte and the dictionary size, which nothing uses: the output is the dictionary.
    std::uint8_t properties_and_dictionary[5];
    for (auto& byte : properties_and_dictionary) byte = static_cast<std::uint8_t>(stream_read_byte());
    std::uint32_t size = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) size |= stream_read_byte() << shift;
    image_size = size;
    // The high half of the 64-bit size is read and dropped.
    for (int i = 0; i < 4; ++i) static_cast<void>(stream_read_byte());

    const std::uint32_t p = properties_and_dictionary[0];
    if (p >= kPropertiesLimit) return HeaderResult::kRefused;
    lzma_properties.pb = p / 45;
    lzma_properties.lp = (p % 45) / 9;
    lzma_properties.lc = p % 9;
    return HeaderResult::kAccepted;
}

void lzma_prepare_workspace() {
    lzma_properties.workspace = decoder_workspace;
    const std::uint32_t n = kLiteral + (kLiteralContextWords << (lzma_properties.lc + lzma_properties.lp));
    for (std::uint32_t i = 0; i < n; ++i) decoder_workspace[i] = kProbabilityInit;
}

DecodeResult lzma_decode() {
    const std::uint32_t lc = lzma_properties.lc;
    const std::uint32_t lp = lzma_properties.lp;
    const std::uint32_t pb = lzma_properties.pb;
    const std::uint8_t* const in = stream_pos;
    const std::uint32_t in_left = stream_left;

    LzmaDecoderState s;
    s.pb_mask = (1u << pb) - 1;
    s.lp_mask = (1u << lp) - 1;
    lzma_prepare_workspace();

    RangeDecoder rc;
    if (!rc_init(rc, in, in + in_left)) return DecodeResult::kDataError;

    s.state = 0;
    s.rep0 = 1;
    OlderDistances older = {1, 1, 1};
    asm("" : : "r"(&older) : "memory");
    s.previous_byte = 0;

    std::uint32_t* probs = decoder_workspace;
    std::uint8_t* out = board::load_region();
    const std::uint32_t out_limit = image_size;
    std::uint32_t out_count = 0;
    const std::uint32_t literal_shift = 8 - lc;
    // Kept in registers, not formed again at every use (lp_mask from lp, out and probs from their
    // constant addresses on the board, the size of a literal context in bytes, by which one
    // multiplication places the context instead of three shifts and adds, and the literal blocks'
    // start, so that one addition follows the multiplication): opaque to the compiler from here on.
    asm("" : "+r"(s.lp_mask));
    asm("" : "+r"(out));
    asm("" : "+r"(probs));
    std::uint32_t context_bytes = kLiteralContextWords * sizeof(std::uint32_t);
    asm("" : "+r"(context_bytes));
    std::uint32_t* literal_probs = probs + kLiteral;
    asm("" : "+r"(literal_probs));

    while (out_count < out_limit) {
        const std::uint32_t pos_state = out_count & s.pb_mask;
        std::uint32_t bit = rc_bit(rc, word_at(probs + kIsMatch, s.state + (pos_state << 2)));
        if (bit == kRcFail) return DecodeResult::kDataError;

        if (bit == 0) {
            // Literal: its context is the output position's low bits and the previous byte's high ones.
            // ((out_count & lp_mask) << lc) + (previous_byte >> (8 - lc)), in one shift.
            const std::uint32_t context = (((out_count & s.lp_mask) << 8) + s.previous_byte) >> literal_shift;
            std::uint32_t* const literal = word_at(literal_probs, context * context_bytes);
            // Right after a match or rep, the match byte lies at rep0, which never exceeds out_count.
            const bool matched = s.state >= kLiteralStatesEnd;
            std::uint32_t match_byte = 0;
            if (matched) {
                match_byte = out[out_count - s.rep0];
                s.state = state_after_matched_literal(s.state);
            } else {
                s.state = state_after_plain_literal(s.state);
            }
            const std::uint32_t symbol = lzma_decode_literal(rc, literal, matched, match_byte);
            if (symbol == kRcFail) return DecodeResult::kDataError;
            out[out_count++] = static_cast<std::uint8_t>(symbol);
            s.previous_byte = symbol;
            continue;
        }

        const std::uint32_t rep = rc_bit(rc, word_at(probs + kIsRep, state_word(s.state)));
        if (rep == kRcFail) return DecodeResult::kDataError;
        std::uint32_t* coder;
        if (rep == 0) {
            // Simple match: a new distance, the older ones move down. The state moves before its
            // length and distance, which do not depend on it.
            older.rep3 = older.rep2;
            older.rep2 = older.rep1;
            older.rep1 = s.rep0;
            s.state = state_after_match(s.state);
            coder = probs + kLenCoder;
        } else {
            bit = rc_bit(rc, word_at(probs + kIsRepG0, state_word(s.state)));
            if (bit == kRcFail) return DecodeResult::kDataError;
            if (bit == 0) {
                bit = rc_bit(rc, word_at(probs + kIsRep0Long, s.state + (pos_state << 2)));
                if (bit == kRcFail) return DecodeResult::kDataError;
                if (bit == 0) {
                    // Short rep: one byte from rep0, which needs a byte already out.
                    if (out_count == 0) return DecodeResult::kDataError;
                    s.state = state_after_short_rep(s.state);
                    const std::uint8_t byte = out[out_count - s.rep0];
                    out[out_count++] = byte;
                    s.previous_byte = byte;
                    continue;
                }
            } else {
                std::uint32_t distance;
                bit = rc_bit(rc, word_at(probs + kIsRepG1, state_word(s.state)));
                if (bit == kRcFail) return DecodeResult::kDataError;
                if (bit == 0) {
                    distance = older.rep1;
                } else {
                    bit = rc_bit(rc, word_at(probs + kIsRepG2, state_word(s.state)));
                    if (bit == kRcFail) return DecodeResult::kDataError;
                    if (bit == 0) {
                        distance = older.rep2;
                    } else {
                        distance = older.rep3;
                        older.rep3 = older.rep2;
                    }
                    older.rep2 = older.rep1;
                }
                older.rep1 = s.rep0;
                s.rep0 = distance;
            }
            s.state = state_after_long_rep(s.state);
            coder = probs + kRepLenCoder;
            // The distance is known before the length; it never exceeds out_count once a byte is out.
            // With none out (a stream the copy's test refuses) the hint stays on the region's first
            // byte: even a prefetch fills a cache line, and nothing below the load address is read.
            prefetch_output(out, out_count, s.rep0 < out_count ? s.rep0 : out_count);
        }

        std::uint32_t len = lzma_decode_length(rc, coder, pos_state);
        if (len == kRcFail) return DecodeResult::kDataError;
        if (rep == 0) {
            bool ok = true;
            const std::uint32_t distance =
                lzma_decode_distance(rc, probs, len < kLenStates ? len : kLenStates - 1, out, out_count, ok);
            if (!ok) return DecodeResult::kDataError;
            s.rep0 = distance + 1;
            if (s.rep0 == 0) break;    // the end marker: no copy, whatever out_count is
        }

        // lzma_copy_match: the only test of a distance; the copy is cut at image_size.
        if (s.rep0 > out_count) return DecodeResult::kDataError;
        len += kMatchMinLen;
        const std::uint32_t room = out_limit - out_count;
        if (len > room) len = room;
        std::uint8_t* to = out + out_count;
        const std::uint8_t* from = to - s.rep0;
        out_count += len;
        std::uint8_t* const stop = to + len;
        std::uint8_t byte;
        if (s.rep0 >= sizeof(std::uint32_t) && len >= sizeof(std::uint32_t)) {
            // Four bytes at a time: with rep0 >= 4 a word read lies wholly behind the bytes written
            // so far. The last word is the one that ends at stop, which may cover bytes already
            // written with the same values again, so nothing lands at or beyond stop.
            copy_word(to, from);
            if (len > sizeof(std::uint32_t)) {
                std::uint8_t* const last = stop - sizeof(std::uint32_t);
                for (to += sizeof(std::uint32_t), from += sizeof(std::uint32_t); to < last;
                     to += sizeof(std::uint32_t), from += sizeof(std::uint32_t))
                    copy_word(to, from);
                copy_word(last, last - s.rep0);
            }
            byte = stop[-1];
        } else {
            // Ascending, one byte at a time, each read after the one before was written: a distance
            // shorter than the length repeats the last rep0 bytes.
            do {
                byte = *from++;
                *to++ = byte;
            } while (to != stop);
        }
        s.previous_byte = byte;
    }

    return rc_final_check(rc) ? DecodeResult::kSuccess : DecodeResult::kDataError;
}
