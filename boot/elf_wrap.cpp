#include "boot/elf_wrap.h"

#include <initializer_list>
#include <string_view>

#include "board.h"
#include "tools/elf32.h"

namespace elf_wrap {

namespace {

using namespace elf32;


// Section indices, in the order of the section header table.
enum SectionIndex : std::uint16_t { kSecNull, kSecText, kSecSymtab, kSecStrtab, kSecShstrtab, kSectionCount };

// .strtab: a zero byte, then the four symbol names in the order of the symbols.
constexpr std::string_view kStrtab{"\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                   "_binary_loader_bin_end\0",
                                   81};
constexpr std::uint32_t kNameStartup = 1, kNameBinSize = 9, kNameBinStart = 33, kNameBinEnd = 58;

// .shstrtab: a zero byte, then the section names other than .text's first.
constexpr std::string_view kShstrtab{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};
constexpr std::uint32_t kNameSymtab = 1, kNameStrtab = 9, kNameShstrtab = 17, kNameText = 27;

static_assert(kStrtab.substr(kNameBinEnd) == std::string_view{"_binary_loader_bin_end\0", 23});
static_assert(kShstrtab.substr(kNameText) == std::string_view{".text\0", 6});

constexpr std::uint32_t kSymbolCount = 6;
// Symbols 0 and 1 are local; .symtab's info names the first global one.
constexpr std::uint32_t kFirstGlobalSymbol = 2;

constexpr std::uint32_t align4(std::uint32_t offset) { return (offset + 3) & ~3u; }

// Appends fields in the file's byte order: most significant byte first.
class BigEndianWriter {
public:
    explicit BigEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    // Zero bytes up to the file offset given.
    void zeros_to(std::uint32_t offset) { out_.resize(offset, 0); }
    std::uint32_t offset() const { return static_cast<std::uint32_t>(out_.size()); }

private:
    std::vector<std::uint8_t>& out_;
};

void symbol(BigEndianWriter& w, std::uint32_t name, std::uint32_t value, std::uint8_t bind, std::uint8_t type,
            std::uint16_t section) {
    w.u32(name);
    w.u32(value);
    w.u32(0);  // size
    w.u8(static_cast<std::uint8_t>((bind << 4) | type));
    w.u8(0);  // default visibility
    w.u16(section);
}

struct SectionHeader {
    std::uint32_t name, type, flags, address, offset, size, link, info, alignment, entry_size;
};

void section(BigEndianWriter& w, const SectionHeader& s) {
    for (std::uint32_t field : {s.name, s.type, s.flags, s.address, s.offset, s.size, s.link, s.info,
                                s.alignment, s.entry_size}) {
        w.u32(field);
    }
}

}  // namespace

bool elf_wrap_image(std::span<const std::uint8_t> image, std::vector<std::uint8_t>& elf, std::string& error) {
    if (image.empty()) {
        error = "the image is empty";
        return false;
    }
    if (image.size() > board::kLoadWindow) {
        error = "the image is " + std::to_string(image.size()) +
                " bytes, more than the 24772608 (0x017A0000) from the load address to the link "
                "address: loaded at 0x80060000 it would overlap its own copy at 0x81800000";
        return false;
    }

    // Everything below follows from the image's size.
    const std::uint32_t size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t symtab_offset = align4(kImageOffset + size);
    const std::uint32_t symtab_size = kSymbolCount * kSymbolSize;
    const std::uint32_t strtab_offset = symtab_offset + symtab_size;
    const std::uint32_t shstrtab_offset = strtab_offset + static_cast<std::uint32_t>(kStrtab.size());
    const std::uint32_t shdr_offset = align4(shstrtab_offset + static_cast<std::uint32_t>(kShstrtab.size()));
    const std::uint32_t file_size = shdr_offset + kSectionCount * kSectionHeaderSize;
    const std::uint32_t start = board::kLoadAddress;

    elf.clear();
    elf.reserve(file_size);
    BigEndianWriter w(elf);

    // ELF header.
    for (char magic : {'\x7F', 'E', 'L', 'F'}) w.u8(static_cast<std::uint8_t>(magic));
    w.u8(kClass32);
    w.u8(kDataBigEndian);
    w.u8(kVersionCurrent);
    w.zeros_to(16);  // OS/ABI 0, ABI version 0, padding
    w.u16(kEtExec);
    w.u16(kEmMips);
    w.u32(kVersionCurrent);
    w.u32(start);  // entry: startup, the image's first byte
    w.u32(kHeaderSize);  // program header table right behind this header
    w.u32(shdr_offset);
    w.u32(0);  // flags
    w.u16(kHeaderSize);
    w.u16(kProgramHeaderSize);
    w.u16(1);
    w.u16(kSectionHeaderSize);
    w.u16(kSectionCount);
    w.u16(kSecShstrtab);

    // The one program header: the image, loaded as it stands and nothing reserved behind it.
    w.u32(kPtLoad);
    w.u32(kImageOffset);
    w.u32(start);  // virtual address
    w.u32(start);  // physical address
    w.u32(size);   // file size
    w.u32(size);   // memory size
    w.u32(kPfR | kPfX);
    w.u32(kImageOffset);

    w.zeros_to(kImageOffset);
    w.bytes(image);
    w.zeros_to(symtab_offset);

    symbol(w, 0, 0, kStbLocal, kSttNotype, kShnUndef);
    symbol(w, 0, start, kStbLocal, kSttSection, kSecText);
    symbol(w, kNameStartup, start, kStbGlobal, kSttNotype, kSecText);
    symbol(w, kNameBinSize, size, kStbGlobal, kSttNotype, kShnAbs);
    symbol(w, kNameBinStart, start, kStbGlobal, kSttNotype, kSecText);
    symbol(w, kNameBinEnd, start + size, kStbGlobal, kSttNotype, kSecText);
    w.text(kStrtab);
    w.text(kShstrtab);
    w.zeros_to(shdr_offset);

    section(w, {});
    section(w, {kNameText, kShtProgbits, kShfAlloc | kShfExecinstr, start, kImageOffset, size, 0, 0, 1, 0});
    section(w, {kNameSymtab, kShtSymtab, 0, 0, symtab_offset, symtab_size, kSecStrtab, kFirstGlobalSymbol, 4,
                kSymbolSize});
    section(w, {kNameStrtab, kShtStrtab, 0, 0, strtab_offset, static_cast<std::uint32_t>(kStrtab.size()), 0, 0,
                1, 0});
    section(w, {kNameShstrtab, kShtStrtab, 0, 0, shstrtab_offset, static_cast<std::uint32_t>(kShstrtab.size()),
                0, 0, 1, 0});
    return true;
}

}  // namespace elf_wrap
