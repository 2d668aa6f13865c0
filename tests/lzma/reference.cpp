/*
 * Decodes an LZMA-alone stream one bit at a time, simply enough to be compared with the loader's
 * decoder. decode() splits the properties byte, sets every probability to 1024, primes the range
 * decoder with five bytes and then loops over packets, each a literal, a match or a repeat of an
 * earlier distance. Every bit goes through the one Rc object, whose range, code and position carry
 * over from read to read, so reads must keep the stream's order. A helper that returns false ends
 * the decode at once, with the output so far kept in the result.
 */
#include "tests/lzma/reference.h"

namespace lzma_reference {

namespace {

struct Rc {
    const std::vector<std::uint8_t>& in;
    std::size_t pos;
    std::uint32_t range = 0xFFFFFFFF;
    std::uint32_t code = 0;
    bool failed = false;

    // Runs before a bit and not after it, so a byte is taken only when another bit is wanted. One
    // byte is enough: probabilities stay within 31..2017, so a bit leaves range above 2^16.
    bool normalize() {
        if (range < (1u << 24)) {
            if (pos == in.size()) return false;
            range <<= 8;
            code = (code << 8) | in[pos++];
        }
        return true;
    }
    // Each operation returns false once the input is used up; nothing is decoded after that.
    bool bit(std::uint32_t& p, std::uint32_t& b) {
        if (!normalize()) return false;
        // The range is split in proportion to p, the chance of a 0 in 2048ths. At p = 1024 a 0
        // moves p to 1056 and a 1 moves it to 992.
        const std::uint32_t bound = (range >> 11) * p;
        if (code < bound) {
            range = bound;
            p += (2048 - p) >> 5;
            b = 0;
        } else {
            range -= bound;
            code -= bound;
            p -= p >> 5;
            b = 1;
        }
        return true;
    }
    // Reads n bits, highest first, down a binary tree whose root is base[1]. Bits 1, 0, 1 take
    // index through 3, 6 and 13, and 13 - 8 gives 5.
    bool tree(std::uint32_t* base, int n, std::uint32_t& v) {
        std::uint32_t index = 1;
        for (int i = 0; i < n; ++i) {
            std::uint32_t b;
            if (!bit(base[index], b)) return false;
            index = 2 * index + b;
        }
        v = index - (1u << n);
        return true;
    }
    // Walks the same kind of tree, but the first bit read is the lowest of v: bits 1, 1, 0 give 3
    // where tree() gives 6.
    bool reverse(std::uint32_t* base, int n, std::uint32_t& v) {
        std::uint32_t index = 1;
        v = 0;
        for (int k = 0; k < n; ++k) {
            std::uint32_t b;
            if (!bit(base[index], b)) return false;
            index = 2 * index + b;
            v |= b << k;
        }
        return true;
    }
    bool direct(int n, std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < n; ++i) {
            if (!normalize()) return false;
            range >>= 1;
            std::uint32_t b = 0;
            if (code >= range) {
                code -= range;
                b = 1;
            }
            v = (v << 1) | b;
        }
        return true;
    }
};

// Gives the length less 2: 0..7, 8..15 or 16..271 by the two choice bits. The caller adds the 2
// after using the smaller value to pick a slot tree.
bool length(Rc& rc, std::uint32_t* coder, std::uint32_t pos_state, std::uint32_t& len) {
    std::uint32_t b, v;
    if (!rc.bit(coder[0], b)) return false;
    if (b == 0) {
        if (!rc.tree(coder + 2 + 8 * pos_state, 3, v)) return false;
        len = v;
        return true;
    }
    if (!rc.bit(coder[1], b)) return false;
    if (b == 0) {
        if (!rc.tree(coder + 130 + 8 * pos_state, 3, v)) return false;
        len = 8 + v;
        return true;
    }
    if (!rc.tree(coder + 258, 8, v)) return false;
    len = 16 + v;
    return true;
}

}  // namespace

Result decode(const std::vector<std::uint8_t>& stream) {
    Result r;
    if (stream.size() < 13 || stream[0] >= 225) return r;
    r.header_accepted = true;
    const std::uint32_t p = stream[0];
    const std::uint32_t lc = p % 9, lp = (p % 45) / 9, pb = p / 45;
    const std::uint32_t size = stream[5] | stream[6] << 8 | stream[7] << 16 | static_cast<std::uint32_t>(stream[8]) << 24;
    std::vector<std::uint32_t> probs(1846 + (768u << (lc + lp)), 1024);
    std::uint32_t* const w = probs.data();

    Rc rc{stream, 13};
    // The first of the five bytes is shifted out of the 32-bit code again, so its value has no
    // effect.
    for (int i = 0; i < 5; ++i) {
        if (rc.pos == stream.size()) return r;
        rc.code = (rc.code << 8) | stream[rc.pos++];
    }
    std::vector<std::uint8_t>& out = r.output;
    std::uint32_t state = 0, rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
    std::uint32_t b;
    while (out.size() < size) {
        const auto count = static_cast<std::uint32_t>(out.size());
        const std::uint32_t ps = count & ((1u << pb) - 1);
        if (!rc.bit(w[16 * state + ps], b)) return r;
        if (b == 0) {
            const std::uint32_t prev = out.empty() ? 0 : out.back();
            // The table is chosen by the low lp bits of the position and the high lc bits of the
            // previous byte. With lc 3, lp 0 and 0x61 before, it is table 3.
            std::uint32_t* lit = w + 1846 + 768 * (((count & ((1u << lp) - 1)) << lc) + (prev >> (8 - lc)));
            std::uint32_t symbol = 1;
            if (state < 7) {
                if (!rc.tree(lit, 8, symbol)) return r;
            } else {
                // A state of 7 or more follows a match or repeat, whose distance was already
                // within the output, so this index is valid.
                std::uint32_t match = out[count - rep0];
                bool agree = true;
                while (symbol < 0x100) {
                    if (agree) {
                        match <<= 1;
                        const std::uint32_t mb = (match >> 8) & 1;
                        if (!rc.bit(lit[256 + 256 * mb + symbol], b)) return r;
                        symbol = (symbol << 1) | b;
                        // After the first bit that differs from the match byte, the rest of the
                        // symbol uses the plain table.
                        agree = b == mb;
                    } else {
                        if (!rc.bit(lit[symbol], b)) return r;
                        symbol = (symbol << 1) | b;
                    }
                }
                symbol -= 0x100;
            }
            out.push_back(static_cast<std::uint8_t>(symbol));
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }
        std::uint32_t len;
        if (!rc.bit(w[192 + state], b)) return r;
        if (b == 0) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            if (!length(rc, w + 818, ps, len)) return r;
            std::uint32_t slot;
            if (!rc.tree(w + 432 + 64 * (len < 3 ? len : 3), 6, slot)) return r;
            std::uint32_t dist = slot;
            if (slot >= 4) {
                const int n = static_cast<int>(slot >> 1) - 1;
                // The slot gives the top two bits and n more follow: slot 10 has n = 4 and covers
                // 32..47.
                dist = (2 | (slot & 1)) << n;
                std::uint32_t v;
                if (slot < 14) {
                    if (!rc.reverse(w + 688 + dist - slot - 1, n, v)) return r;
                    dist += v;
                } else {
                    if (!rc.direct(n - 4, v)) return r;
                    dist += v << 4;
                    if (!rc.reverse(w + 802, 4, v)) return r;
                    dist += v;
                }
            }
            // A distance of 0xFFFFFFFF wraps to 0 here. That is the end marker, which may end the
            // output before size is reached.
            rep0 = dist + 1;
            if (rep0 == 0) break;
            state = state < 7 ? 7 : 10;
        } else {
            if (!rc.bit(w[204 + state], b)) return r;
            if (b == 0) {
                if (!rc.bit(w[240 + 16 * state + ps], b)) return r;
                if (b == 0) {
                    if (count == 0) return r;
                    state = state < 7 ? 9 : 11;
                    out.push_back(out[count - rep0]);
                    continue;
                }
            } else {
                std::uint32_t d;
                if (!rc.bit(w[216 + state], b)) return r;
                if (b == 0) {
                    d = rep1;
                } else {
                    if (!rc.bit(w[228 + state], b)) return r;
                    if (b == 0) {
                        d = rep2;
                    } else {
                        d = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = d;
            }
            state = state < 7 ? 8 : 11;
            if (!length(rc, w + 1332, ps, len)) return r;
        }
        // This guards the copy for matches and long repeats alike; a long repeat on an empty
        // output fails too, as the distances start at 1.
        if (rep0 > count) return r;
        len += 2;
        // Byte by byte from the growing end, so a distance shorter than the length repeats fresh
        // bytes. A copy that would pass size is cut there.
        for (std::uint32_t i = 0; i < len && out.size() < size; ++i) out.push_back(out[out.size() - rep0]);
    }
    // A range that still needs a byte when none is left counts as failure, even with the whole
    // output written.
    r.success = !(rc.range < (1u << 24) && rc.pos == stream.size());
    return r;
}

}  // namespace lzma_reference
