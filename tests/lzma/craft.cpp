/*
 * Turns a chosen sequence of LZMA packets into range-coded bytes and, alongside, the output those
 * packets stand for. Each packet method picks probabilities by state_ and output position, codes
 * its bits, and updates the history that the next packet depends on. The bit coders narrow low_
 * and range_, and after_bit passes settled top bytes through shift_low into data_. All packets
 * come first, then a single finish(), whose result stream() puts behind a header.
 */
#include "tests/lzma/craft.h"

#include "tools/lzma_alone.h"

namespace craft {

namespace {

// The same word offsets as the decoder's workspace.
constexpr std::uint32_t kIsMatch = 0;
constexpr std::uint32_t kIsRep = 192;
constexpr std::uint32_t kIsRepG0 = 204;
constexpr std::uint32_t kIsRepG1 = 216;
constexpr std::uint32_t kIsRepG2 = 228;
constexpr std::uint32_t kIsRep0Long = 240;
constexpr std::uint32_t kPosSlot = 432;
constexpr std::uint32_t kSpecPos = 688;
constexpr std::uint32_t kAlign = 802;
constexpr std::uint32_t kLenCoder = 818;
// A length coder takes 514 words: 2 choice bits, two groups of 16 trees of 8, and one tree of 256.
constexpr std::uint32_t kRepLenCoder = 1332;
constexpr std::uint32_t kLiteral = 1846;

constexpr std::uint32_t kTop = 1u << 24;

// The result stays below 7, where literal() uses the plain tree: 3 gives 0, 9 gives 6, 11 gives 5.
std::uint32_t after_literal(std::uint32_t s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }

}  // namespace

PacketEncoder::PacketEncoder(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), probs_(kLiteral + (768u << (lc + lp)), 1024) {}

std::uint32_t PacketEncoder::pos_state() const {
    return static_cast<std::uint32_t>(out_.size()) & ((1u << pb_) - 1);
}

void PacketEncoder::shift_low() {
    // A top byte of 0xFF is held back, because a later carry would ripple through it. cache_size_
    // counts cache_ plus the 0xFF bytes held behind it: with 0x12 cached, two held and a carry,
    // the bytes 13 00 00 go out.
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const auto carry = static_cast<std::uint8_t>(low_ >> 32);
        std::uint8_t temp = cache_;
        do {
            data_.push_back(static_cast<std::uint8_t>(temp + carry));
            temp = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFF) << 8;
}

void PacketEncoder::after_bit() {
    // The encoder normalises after a bit, the decoder before the next one, so a shift caused by
    // the last bit is never matched there; bytes_taken() subtracts it.
    last_bit_shifted_ = false;
    while (range_ < kTop) {
        range_ <<= 8;
        shift_low();
        ++shifts_;
        last_bit_shifted_ = true;
    }
}

void PacketEncoder::encode_bit(std::uint32_t index, std::uint32_t bit) {
    std::uint16_t& p = probs_.at(index);
    // A 0 takes the lower part of the range, a 1 the rest. From the initial 1024, a 0 moves p to
    // 1056 and a 1 moves it to 992; p stays within 31 to 2017, so neither part becomes empty.
    const std::uint32_t bound = (range_ >> 11) * p;
    if (bit == 0) {
        range_ = bound;
        p = static_cast<std::uint16_t>(p + ((2048 - p) >> 5));
    } else {
        low_ += bound;
        range_ -= bound;
        p = static_cast<std::uint16_t>(p - (p >> 5));
    }
    after_bit();
}

void PacketEncoder::encode_direct(std::uint32_t value, std::uint32_t count) {
    while (count-- != 0) {
        range_ >>= 1;
        if ((value >> count) & 1) low_ += range_;
        after_bit();
    }
}

void PacketEncoder::encode_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t symbol) {
    // Starting at 1 gives each bit prefix its own node: symbol 5 in 3 bits visits 1, 3 and 6.
    std::uint32_t index = 1;
    while (bits-- != 0) {
        const std::uint32_t bit = (symbol >> bits) & 1;
        encode_bit(base + index, bit);
        index = (index << 1) | bit;
    }
}

void PacketEncoder::encode_reverse_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t symbol) {
    std::uint32_t index = 1;
    for (std::uint32_t k = 0; k < bits; ++k) {
        const std::uint32_t bit = (symbol >> k) & 1;
        encode_bit(base + index, bit);
        index = (index << 1) | bit;
    }
}

void PacketEncoder::encode_length(std::uint32_t coder, std::uint32_t length, std::uint32_t ps) {
    // Lengths run from 2 to 273. Length 12 is symbol 10, coded as 2 in the second group; only the
    // first two groups have separate trees per position.
    const std::uint32_t symbol = length - 2;
    if (symbol < 8) {
        encode_bit(coder, 0);
        encode_tree(coder + 2 + 8 * ps, 3, symbol);
    } else if (symbol < 16) {
        encode_bit(coder, 1);
        encode_bit(coder + 1, 0);
        encode_tree(coder + 130 + 8 * ps, 3, symbol - 8);
    } else {
        encode_bit(coder, 1);
        encode_bit(coder + 1, 1);
        encode_tree(coder + 258, 8, symbol - 16);
    }
}

void PacketEncoder::encode_distance(std::uint32_t symbol, std::uint32_t len_state) {
    std::uint32_t slot = symbol;
    if (symbol >= 4) {
        std::uint32_t top = 31;
        while (((symbol >> top) & 1) == 0) --top;
        // The slot is the top bit's position and the bit below it: symbol 10 (binary 1010) gives
        // slot 6, base 8 and rest 2.
        slot = 2 * top + ((symbol >> (top - 1)) & 1);
    }
    encode_tree(kPosSlot + 64 * len_state, 6, slot);
    if (slot < 4) return;
    const std::uint32_t n = (slot >> 1) - 1;
    const std::uint32_t base = (2 | (slot & 1)) << n;
    const std::uint32_t rest = symbol - base;
    if (slot < 14) {
        // The -1 makes up for tree nodes starting at 1: slot 4 begins at word 688, and slot 13
        // ends at 801, just before kAlign.
        encode_reverse_tree(kSpecPos + base - slot - 1, n, rest);
    } else {
        encode_direct(rest >> 4, n - 4);
        encode_reverse_tree(kAlign, 4, rest & 15);
    }
}

void PacketEncoder::copy(std::uint32_t distance, std::uint32_t length) {
    if (!out_valid_ || distance == 0 || distance > out_.size()) {
        out_valid_ = false;
        return;
    }
    for (std::uint32_t i = 0; i < length; ++i) out_.push_back(out_[out_.size() - distance]);
}

void PacketEncoder::literal(std::uint8_t byte) {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + 16 * state_ + ps, 0);
    const auto count = static_cast<std::uint32_t>(out_.size());
    const std::uint32_t previous = out_.empty() ? 0 : out_.back();
    const std::uint32_t context = ((count & ((1u << lp_) - 1)) << lc_) + (previous >> (8 - lc_));
    const std::uint32_t lit = kLiteral + 768 * context;
    if (state_ < 7) {
        encode_tree(lit, 8, byte);
    } else {
        std::uint32_t match = reps_[0] <= out_.size() ? out_[out_.size() - reps_[0]] : 0;
        // While the coded bits agree with the byte at rep0, offset stays 0x100 and the match bit
        // selects one of two extra trees. The first difference clears offset, and the remaining
        // bits use the plain tree.
        std::uint32_t offset = 0x100;
        std::uint32_t symbol = 1;
        for (int i = 7; i >= 0; --i) {
            match <<= 1;
            const std::uint32_t match_bit = match & offset;
            const std::uint32_t bit = (byte >> i) & 1;
            encode_bit(lit + offset + match_bit + symbol, bit);
            symbol = (symbol << 1) | bit;
            offset &= bit ? match_bit : ~match_bit;
        }
    }
    state_ = after_literal(state_);
    if (out_valid_) out_.push_back(byte);
}

void PacketEncoder::match(std::uint32_t distance, std::uint32_t length) {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + 16 * state_ + ps, 1);
    encode_bit(kIsRep + state_, 0);
    encode_length(kLenCoder, length, ps);
    encode_distance(distance - 1, length - 2 < 3 ? length - 2 : 3);
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = distance;
    state_ = state_ < 7 ? 7 : 10;
    copy(distance, length);
}

void PacketEncoder::end_marker() {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + 16 * state_ + ps, 1);
    encode_bit(kIsRep + state_, 0);
    encode_length(kLenCoder, 2, ps);
    // The all-ones symbol gives slot 63. Neither reps_ nor state_ is updated, so this has to be
    // the last packet.
    encode_distance(0xFFFFFFFF, 0);
}

void PacketEncoder::short_rep() {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + 16 * state_ + ps, 1);
    encode_bit(kIsRep + state_, 1);
    encode_bit(kIsRepG0 + state_, 0);
    encode_bit(kIsRep0Long + 16 * state_ + ps, 0);
    state_ = state_ < 7 ? 9 : 11;
    if (out_.empty()) out_valid_ = false;
    copy(reps_[0], 1);
}

void PacketEncoder::long_rep(std::uint32_t which, std::uint32_t length) {
    const std::uint32_t ps = pos_state();
    encode_bit(kIsMatch + 16 * state_ + ps, 1);
    encode_bit(kIsRep + state_, 1);
    if (which == 0) {
        encode_bit(kIsRepG0 + state_, 0);
        encode_bit(kIsRep0Long + 16 * state_ + ps, 1);
    } else {
        encode_bit(kIsRepG0 + state_, 1);
        if (which == 1) {
            encode_bit(kIsRepG1 + state_, 0);
        } else {
            encode_bit(kIsRepG1 + state_, 1);
            encode_bit(kIsRepG2 + state_, which == 2 ? 0 : 1);
        }
        const std::uint32_t distance = reps_[which];
        // Distances before the chosen one move down: picking rep2 from a, b, c, d gives c, a, b,
        // d.
        for (std::uint32_t i = which; i > 0; --i) reps_[i] = reps_[i - 1];
        reps_[0] = distance;
    }
    encode_length(kRepLenCoder, length, ps);
    state_ = state_ < 7 ? 8 : 11;
    copy(reps_[0], length);
}

std::vector<std::uint8_t> PacketEncoder::finish() {
    // Five shifts push out the cached byte and the four bytes of low_. A second call would append
    // more bytes.
    for (int i = 0; i < 5; ++i) shift_low();
    return data_;
}

std::vector<std::uint8_t> stream(std::uint8_t properties, std::uint64_t size, const std::vector<std::uint8_t>& data,
                                 std::uint32_t dict_size) {
    std::vector<std::uint8_t> s = lzma_alone::header(properties, dict_size, size);
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

}  // namespace craft
