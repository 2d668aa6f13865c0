// A test-side LZMA packet encoder: a range encoder and the same probability model as the decoder, so
// that a test can lay down any sequence of packets (literal, match, short rep, long rep 0..3, end
// marker) for any lc, lp and pb, well-formed or not. Alongside the coded data it keeps the bytes a
// decoder produces from them, and how many data bytes a decoder that normalises before every bit
// takes.
#pragma once

#include <cstdint>
#include <vector>

namespace craft {

class PacketEncoder {
public:
    PacketEncoder(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb);

    // One packet each. A match distance is 1 for the byte written last. Packets that a decoder
    // refuses (a distance beyond the output, a short rep before any byte) are coded all the same; their
    // bytes are then left out of output().
    void literal(std::uint8_t byte);
    void match(std::uint32_t distance, std::uint32_t length);
    void short_rep();
    void long_rep(std::uint32_t which, std::uint32_t length);    // which: rep0..rep3
    void end_marker();

    // Flushes the range encoder and returns the range-coded data (the first byte is always 0).
    std::vector<std::uint8_t> finish();

    // What a decoder writes for the packets so far.
    const std::vector<std::uint8_t>& output() const { return out_; }
    // After finish(): the data bytes a decoder takes (the five start bytes and one per normalisation),
    // and whether the range after the last bit is below 2^24, so that one byte more must follow.
    std::size_t bytes_taken() const { return 5 + shifts_ - (last_bit_shifted_ ? 1 : 0); }
    bool needs_one_more() const { return last_bit_shifted_; }

private:
    void encode_bit(std::uint32_t index, std::uint32_t bit);
    void encode_direct(std::uint32_t value, std::uint32_t count);
    void encode_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t symbol);
    void encode_reverse_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t symbol);
    void encode_length(std::uint32_t coder, std::uint32_t length, std::uint32_t pos_state);
    void encode_distance(std::uint32_t symbol, std::uint32_t len_state);
    void after_bit();
    void shift_low();
    void copy(std::uint32_t distance, std::uint32_t length);
    std::uint32_t pos_state() const;

    std::uint32_t lc_, lp_, pb_;
    std::vector<std::uint16_t> probs_;
    std::uint32_t state_ = 0;
    std::uint32_t reps_[4] = {1, 1, 1, 1};
    std::vector<std::uint8_t> out_;
    bool out_valid_ = true;    // false once a packet the decoder refuses was coded

    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    std::uint64_t cache_size_ = 1;
    std::vector<std::uint8_t> data_;
    std::size_t shifts_ = 0;
    bool last_bit_shifted_ = false;
};

// A whole stream: the 13-byte header (properties byte, dictionary size, 64-bit size) and the data.
std::vector<std::uint8_t> stream(std::uint8_t properties, std::uint64_t size, const std::vector<std::uint8_t>& data,
                                 std::uint32_t dict_size = 1u << 23);

}  // namespace craft
