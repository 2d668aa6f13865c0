// A plain reference decoder for differential tests: the format step by step, bit by bit, with none
// of the loader decoder's unrolling, word copies or scaled indices. Same results for every input,
// well-formed or not: the bytes written, where it stops and whether it succeeds.
#pragma once

#include <cstdint>
#include <vector>

namespace lzma_reference {

struct Result {
    bool header_accepted = false;
    bool success = false;
    std::vector<std::uint8_t> output;    // out[0] .. out[out_count - 1]
};

// Decodes a whole stream: the 13-byte header, then the data into a growing output.
Result decode(const std::vector<std::uint8_t>& stream);

}  // namespace lzma_reference
