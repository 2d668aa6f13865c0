// Deterministic sample data for the decoder tests: text-like, and binary-like with repeats at short
// and long distances, runs and incompressible stretches, so that every kind of packet and distance
// slot occurs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzma_test {

class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : x_(seed) {}
    std::uint32_t next() {
        x_ = x_ * 1664525u + 1013904223u;
        return x_ >> 8;
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }

private:
    std::uint32_t x_;
};

inline std::vector<std::uint8_t> text_data(std::size_t size, std::uint32_t seed = 1) {
    static const char* const words[] = {"the ", "loader ", "moves ", "itself ", "to ", "its ", "link ",
                                        "address, ", "then ", "decodes ", "kernel ", "image. ", "cache ",
                                        "lines ", "are ", "written ", "back\n", "MIPS ", "board ", "UART "};
    Lcg rng(seed);
    std::vector<std::uint8_t> out;
    while (out.size() < size) {
        const std::string w = words[rng.below(20)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

inline std::vector<std::uint8_t> binary_data(std::size_t size, std::uint32_t seed = 7) {
    Lcg rng(seed);
    std::vector<std::uint8_t> out;
    while (out.size() < size) {
        const std::uint32_t kind = rng.below(8);
        if (kind < 3 || out.size() < 16) {
            // Noise: literals that match nothing.
            for (std::uint32_t i = rng.below(40) + 1; i > 0; --i) out.push_back(static_cast<std::uint8_t>(rng.next()));
        } else if (kind == 3) {
            // A run of one byte: overlapping distance-1 copies.
            out.insert(out.end(), rng.below(300) + 2, static_cast<std::uint8_t>(rng.next()));
        } else {
            // A repeat from anywhere behind: short distances to whole-buffer ones.
            const std::size_t distance = kind == 4 ? rng.below(8) + 1 : rng.below(static_cast<std::uint32_t>(out.size())) + 1;
            const std::size_t length = rng.below(kind == 7 ? 400 : 30) + 2;
            for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        }
    }
    out.resize(size);
    return out;
}

}  // namespace lzma_test
