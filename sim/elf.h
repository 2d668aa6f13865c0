// Reading ELF32 big-endian MIPS executables: the loadable segments, the entry and the symbol table.
// Every field is read byte by byte in the file's own byte order; a file that is cut short or points
// outside itself is refused with a message naming the file and what is wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace sim {

struct ElfSegment {
    std::uint32_t address = 0;          // virtual address
    std::uint32_t memory_size = 0;      // bytes beyond bytes.size() are zero
    std::vector<std::uint8_t> bytes;    // the file's part of the segment
};

struct ElfFile {
    std::uint32_t entry = 0;
    std::vector<ElfSegment> segments;   // PT_LOAD entries with a non-zero memory size, in file order
    Symbols symbols;                    // defined symbols by name; a global wins over a local
};

// `name` appears in error messages.
ElfFile parse_elf(std::span<const std::uint8_t> bytes, const std::string& name);
ElfFile read_elf(const std::string& path);
Symbols read_symbols(const std::string& path);

std::vector<std::uint8_t> read_file(const std::string& path);

}  // namespace sim
