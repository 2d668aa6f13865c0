// Wrapping the raw loader image (loader.bin) into the executable the boot monitor loads (loader.elf).
//
// The file is laid down field by field, big-endian, so its layout depends on nothing but the image's
// size:
//   0x0000  ELF header (52 bytes), then the one program header (32 bytes) at 0x34
//   ...     zero bytes up to 0x1000
//   0x1000  the raw image, which is the one loadable segment, at the load address
//   ...     zero bytes up to the next 4-byte boundary
//           .symtab (6 symbols of 16 bytes), .strtab (81 bytes), .shstrtab (33 bytes), back to back
//   ...     zero bytes up to the next 4-byte boundary
//           the section header table (5 sections of 40 bytes), which ends the file
// Host only: quorvel-wrap and its tests use it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace elf_wrap {

// File offset of the image, which is also the segment's alignment.
inline constexpr std::uint32_t kImageOffset = 0x1000;

// The executable for image. Refuses, saying why in error, an empty image and one larger than the
// load window (0x017A0000 bytes): loaded at 0x80060000 it would reach into the link address.
[[nodiscard]] bool elf_wrap_image(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& elf,
                                  std::string& error);

}  // namespace elf_wrap
