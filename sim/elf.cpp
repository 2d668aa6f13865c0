/*
 * Turns the bytes of an ELF file into an entry address, loadable segments and a symbol map. The
 * file is read whole into memory, its header is checked, and only then are the program headers and
 * section headers walked. These steps share one view of the caller's bytes whose field reads test
 * no range, so a table's range is tested before its fields are read. A failed check throws an
 * Error that begins with the file's name, and no partial result is returned.
 */
#include "sim/elf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/hex.h"
#include "tools/elf32.h"

namespace sim {
namespace {

using namespace elf32;


// Bounds-checked big-endian reads over the whole file.
class Reader {
public:
    // Holds a view and a reference, not copies, so both the bytes and the name must outlive the
    // Reader.
    Reader(std::span<const std::uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    [[noreturn]] void fail(const std::string& what) const { throw Error(name_ + ": " + what); }

    // Compares the length with what is left after offset instead of adding the two, so huge values
    // cannot wrap. With 100 bytes, offset 90 and length 20 fail because 20 > 10; offset 100 with
    // length 0 fits.
    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    void need(std::uint64_t offset, std::uint64_t length, const char* what) const {
        if (!fits(offset, length)) fail(std::string(what) + " runs past the end of the file");
    }
    // This and the reads below index directly; the caller must already have shown that the range
    // lies in the file.
    std::uint8_t u8(std::uint64_t offset) const { return bytes_[offset]; }
    std::uint16_t u16(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(bytes_[offset] << 8 | bytes_[offset + 1]);
    }
    // Each byte is widened before its shift, so a top byte of 0x80 or more stays unsigned: 80 06
    // 00 00 gives 0x80060000.
    std::uint32_t u32(std::uint64_t offset) const {
        return std::uint32_t{bytes_[offset]} << 24 | std::uint32_t{bytes_[offset + 1]} << 16 |
               std::uint32_t{bytes_[offset + 2]} << 8 | bytes_[offset + 3];
    }
    std::span<const std::uint8_t> slice(std::uint64_t offset, std::uint64_t length) const {
        return bytes_.subspan(offset, length);
    }
    std::size_t size() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    const std::string& name_;
};

// The magic is tested before the full header size, so a short file of another kind gets the hint
// about --raw. The later reads at fixed header offsets, here and in the table readers, rest on the
// size check.
void check_header(const Reader& in) {
    static constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
    if (in.size() < 4 || std::memcmp(in.slice(0, 4).data(), kMagic, 4) != 0) {
        in.fail("not an ELF file (use --raw for a raw image)");
    }
    if (in.size() < kHeaderSize) in.fail("ELF header cut short");
    // The machine field is read as big-endian whatever the data byte says, so a little-endian MIPS
    // file, with bytes 08 00, is reported as machine 2048.
    if (in.u8(4) != kClass32 || in.u8(5) != kDataBigEndian || in.u16(18) != kEmMips) {
        in.fail("not a 32-bit big-endian MIPS ELF file (class " + std::to_string(in.u8(4)) + ", data " +
                std::to_string(in.u8(5)) + ", machine " + std::to_string(in.u16(18)) + ")");
    }
    if (in.u16(16) != kEtExec) {
        in.fail("not an executable (ELF type " + std::to_string(in.u16(16)) + ")");
    }
}

std::vector<ElfSegment> read_segments(const Reader& in) {
    const std::uint32_t table = in.u32(28);
    const std::uint16_t entry_size = in.u16(42);
    const std::uint16_t count = in.u16(44);
    if (count == 0) in.fail("no program headers");
    // Larger entries are accepted: the file's own entry size is the stride, and the extra bytes
    // are skipped.
    if (entry_size < kProgramHeaderSize) in.fail("program header entries too small");
    // One check covers the whole table, so the loop reads its fields freely. The product is
    // widened because two 16-bit counts multiplied as int could overflow.
    in.need(table, std::uint64_t{entry_size} * count, "program header table");

    std::vector<ElfSegment> segments;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint64_t at = table + std::uint64_t{entry_size} * i;
        if (in.u32(at) != kPtLoad) continue;
        const std::uint32_t offset = in.u32(at + 4);
        const std::uint32_t address = in.u32(at + 8);
        const std::uint32_t file_size = in.u32(at + 16);
        const std::uint32_t memory_size = in.u32(at + 20);
        const std::string which = "segment " + std::to_string(i) + " at " + hex(address);
        if (file_size > memory_size) in.fail(which + " has more file bytes than memory bytes");
        if (!in.fits(offset, file_size)) in.fail(which + " runs past the end of the file");
        // Both sizes are zero here, since a segment with more file bytes than memory bytes was
        // refused above.
        if (memory_size == 0) continue;
        // A segment may end exactly at the top: 0xFFFFF000 with size 0x1000 passes, size 0x1001
        // does not.
        if (std::uint64_t{address} + memory_size > 0x100000000ull) in.fail(which + " wraps around 4 GiB");
        const auto bytes = in.slice(offset, file_size);
        segments.push_back({address, memory_size, {bytes.begin(), bytes.end()}});
    }
    if (segments.empty()) in.fail("no loadable segment");
    return segments;
}

// A file without section headers yields an empty map, not an error, so a stripped executable still
// loads.
Symbols read_symbol_table(const Reader& in) {
    Symbols symbols;
    const std::uint32_t table = in.u32(32);
    const std::uint16_t entry_size = in.u16(46);
    const std::uint16_t count = in.u16(48);
    if (count == 0 || table == 0) return symbols;
    if (entry_size < kSectionHeaderSize) in.fail("section header entries too small");
    in.need(table, std::uint64_t{entry_size} * count, "section header table");

    std::map<std::string, bool, std::less<>> global;   // whether the recorded value is a global's
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint64_t at = table + std::uint64_t{entry_size} * i;
        if (in.u32(at + 4) != kShtSymtab) continue;
        const std::uint32_t offset = in.u32(at + 16);
        const std::uint32_t size = in.u32(at + 20);
        const std::uint32_t link = in.u32(at + 24);
        in.need(offset, size, "symbol table");
        // A link below count keeps the string table's header inside the table already checked.
        if (link >= count) in.fail("symbol table names a missing string table");
        const std::uint64_t strings_at = table + std::uint64_t{entry_size} * link;
        const std::uint32_t strings = in.u32(strings_at + 16);
        const std::uint32_t strings_size = in.u32(strings_at + 20);
        in.need(strings, strings_size, "string table");

        // A tail shorter than one entry is ignored.
        for (std::uint32_t s = 0; s + kSymbolSize <= size; s += kSymbolSize) {
            const std::uint64_t sym = offset + std::uint64_t{s};
            const std::uint32_t name = in.u32(sym);
            const std::uint32_t value = in.u32(sym + 4);
            const std::uint8_t info = in.u8(sym + 12);
            const std::uint16_t section = in.u16(sym + 14);
            const std::uint8_t type = info & 0x0F;
            // The high four bits hold the binding, the low four the type. Whatever is not local
            // counts as global here, weak symbols included.
            const bool is_global = (info >> 4) != kStbLocal;
            if (name == 0 || type == kSttSection || type == kSttFile) continue;
            if (section == kShnUndef || (section >= kShnLoReserve && section != kShnAbs)) continue;
            // This leaves at least one byte for memchr to search and keeps the search inside the
            // string table.
            if (name >= strings_size) in.fail("symbol name outside the string table");
            const auto* first = in.slice(strings, strings_size).data() + name;
            const void* nul = std::memchr(first, 0, strings_size - name);
            if (nul == nullptr) in.fail("symbol name not terminated");
            std::string text(reinterpret_cast<const char*>(first), static_cast<const std::uint8_t*>(nul) - first);
            auto known = global.find(text);
            // The first value recorded for a name stays, except that a global replaces a local. A
            // local never displaces a global.
            if (known == global.end() || (is_global && !known->second)) {
                symbols[text] = value;
                global[text] = is_global;
            }
        }
    }
    return symbols;
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::error_code ignored;
    // With the error_code form a missing path just gives false, and the failed open below reports
    // the reason.
    if (std::filesystem::is_directory(path, ignored)) throw Error(path + ": is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Error(path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw Error(path + ": read error");
    return bytes;
}

ElfFile parse_elf(std::span<const std::uint8_t> bytes, const std::string& name) {
    const Reader in(bytes, name);
    check_header(in);
    ElfFile elf;
    elf.entry = in.u32(24);
    elf.segments = read_segments(in);
    elf.symbols = read_symbol_table(in);
    return elf;
}

ElfFile read_elf(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_file(path);
    return parse_elf(bytes, path);
}

// Goes through the full parse, so a file used only for its symbols must also be an executable with
// a loadable segment.
Symbols read_symbols(const std::string& path) { return read_elf(path).symbols; }

}  // namespace sim
