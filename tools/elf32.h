// The ELF32 vocabulary that the ELF wrapper writes and the simulator and the kernel-like image
// builder read: field values and record sizes, by their names in the format.
#pragma once

#include <cstdint>

namespace elf32 {

// Identification and header.
inline constexpr std::uint8_t kClass32 = 1;
inline constexpr std::uint8_t kDataBigEndian = 2;
inline constexpr std::uint8_t kVersionCurrent = 1;
inline constexpr std::uint16_t kEtExec = 2;
inline constexpr std::uint16_t kEtDyn = 3;
inline constexpr std::uint16_t kEmMips = 8;

// Sizes of the records.
inline constexpr std::uint32_t kHeaderSize = 52;
inline constexpr std::uint32_t kProgramHeaderSize = 32;
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kSymbolSize = 16;

// Program headers.
inline constexpr std::uint32_t kPtLoad = 1;
inline constexpr std::uint32_t kPfX = 1, kPfR = 4;

// Sections.
inline constexpr std::uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtStrtab = 3;
inline constexpr std::uint32_t kShfAlloc = 0x2, kShfExecinstr = 0x4;
inline constexpr std::uint16_t kShnUndef = 0, kShnLoReserve = 0xFF00, kShnAbs = 0xFFF1;

// Symbols.
inline constexpr std::uint8_t kStbLocal = 0, kStbGlobal = 1;
inline constexpr std::uint8_t kSttNotype = 0, kSttSection = 3, kSttFile = 4;

}  // namespace elf32
