// Reading ELF executables: what is loaded, and a clear refusal of every kind of bad file.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/elf.h"

namespace {

// High byte first, as the big-endian file format wants: 8 at offset 18 becomes 00 08. The vector
// must already reach past the field, since indexing does not grow it.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    // The shifts run 24, 16, 8, 0, so 0x80060004 is stored as 80 06 00 04.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// ELF header, one program header, then the segment's 8 bytes: 12 bytes in memory at 0x80060000.
std::vector<std::uint8_t> small_executable() {
    // 92 bytes, all zero at first, so every field not written below reads as 0, among them the
    // section header offset and count.
    std::vector<std::uint8_t> b(52 + 32 + 8, 0);
    // After the magic come class 1 (32-bit), data 2 (big-endian) and version 1; the test of bad
    // files changes the first two in turn.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    put16(b, 16, 2);            // executable
    put16(b, 18, 8);            // MIPS
    put32(b, 20, 1);
    put32(b, 24, 0x80060004);   // entry
    put32(b, 28, 52);           // program header table
    // Size of this header, size of one program header, and the number of program headers.
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, 1);
    put32(b, 52, 1);            // PT_LOAD
    put32(b, 56, 84);           // file offset
    put32(b, 60, 0x80060000);   // address
    put32(b, 64, 0x80060000);
    put32(b, 68, 8);            // file size
    // Four more than the file holds: the tail of the segment has no bytes in the file.
    put32(b, 72, 12);           // memory size
    put32(b, 84, 0x01020304);
    put32(b, 88, 0x05060708);
    return b;
}

TEST(Elf, ReadsTheEntryAndTheLoadableSegments) {
    const sim::ElfFile elf = sim::parse_elf(small_executable(), "small");
    EXPECT_EQ(elf.entry, 0x80060004u);
    ASSERT_EQ(elf.segments.size(), 1u);
    EXPECT_EQ(elf.segments[0].address, 0x80060000u);
    EXPECT_EQ(elf.segments[0].memory_size, 12u);
    // Only the 8 bytes from the file are kept; the other 4 show up in memory_size alone.
    EXPECT_EQ(elf.segments[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Elf, RefusesBadFilesNamingWhatIsWrong) {
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* message;
    };
    // Each edit breaks one thing in a valid file. The sizes are chosen just over the limit where
    // possible: 9 bytes from offset 84 end at 93 in a file of 92, a table at 80 would end at 112,
    // and 0xFFFFFFF8 plus 12 passes 4 GiB by 4. Cutting to 40 bytes leaves the magic intact, so
    // the length is what gets refused.
    const Case cases[] = {
        {"magic", [](auto& b) { b[1] = 'X'; }, "small: not an ELF file"},
        {"empty", [](auto& b) { b.clear(); }, "not an ELF file"},
        {"header cut", [](auto& b) { b.resize(40); }, "ELF header cut short"},
        {"64-bit", [](auto& b) { b[4] = 2; }, "not a 32-bit big-endian MIPS ELF file (class 2, data 2, machine 8)"},
        {"little-endian", [](auto& b) { b[5] = 1; }, "not a 32-bit big-endian MIPS ELF file"},
        {"x86", [](auto& b) { put16(b, 18, 3); }, "machine 3"},
        {"relocatable", [](auto& b) { put16(b, 16, 1); }, "not an executable (ELF type 1)"},
        {"no program headers", [](auto& b) { put16(b, 44, 0); }, "no program headers"},
        {"table outside", [](auto& b) { put32(b, 28, 80); }, "program header table runs past the end of the file"},
        {"segment outside", [](auto& b) { put32(b, 68, 9); }, "segment 0 at 0x80060000 runs past the end of the file"},
        {"file over memory", [](auto& b) { put32(b, 72, 4); }, "has more file bytes than memory bytes"},
        {"nothing to load", [](auto& b) { put32(b, 52, 6); }, "no loadable segment"},
        {"wraps", [](auto& b) { put32(b, 60, 0xFFFFFFF8); }, "wraps around 4 GiB"},
        {"symbols outside", [](auto& b) { put32(b, 32, 0x1000); put16(b, 46, 40); put16(b, 48, 3); },
         "section header table runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that no earlier edit can cause the refusal.
        std::vector<std::uint8_t> bytes = small_executable();
        c.edit(bytes);
        try {
            sim::parse_elf(bytes, "small");
            // Reached only if parse_elf did not throw. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const sim::Error& e) {
            // A substring is enough, which lets a case give just the part of the message that
            // matters to it.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Elf, ReadsTheSymbolsOfALinkedProgram) {
    const std::string path = std::string(QUORVEL_SIM_PROGRAMS) + "/count.elf";
    const sim::Symbols symbols = sim::read_symbols(path);
    EXPECT_EQ(symbols.at("_start"), 0x80060000u);
    // Three instructions of 4 bytes each: 0x80060000 + 12 = 0x8006000C. at() throws for a missing
    // name, so a lost symbol fails the test.
    EXPECT_EQ(symbols.at("loop"), 0x8006000Cu);         // behind three set-up instructions
    EXPECT_EQ(symbols.at("loop_middle"), 0x80060014u);
    EXPECT_EQ(symbols.at("done"), 0x80060024u);
    EXPECT_EQ(symbols.count(""), 0u);
}

TEST(Elf, MissingFileIsAnError) {
    try {
        sim::read_elf("/nonexistent/loader.elf");
        ADD_FAILURE() << "accepted";
    } catch (const sim::Error& e) {
        // The whole text is compared: the path first, then the system's reason for the failed
        // open.
        EXPECT_STREQ(e.what(), "/nonexistent/loader.elf: No such file or directory");
    }
}

}  // namespace
