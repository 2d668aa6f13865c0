// quorvel-kernel-like over a small tree of hand-made ELF files: only the loaded sections of big-endian
// MIPS32 executables and shared objects get in, all code first, then the rest, in the order of the
// paths, cut to the size asked; too little material, a damaged file and a bad command line fail.

#include <gtest/gtest.h>

#include <sstream>

#include "tool_run.h"

using namespace std::string_literals;

namespace {

using tool_run::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// Section types, section flags, file types and machine numbers have the values of the ELF
// standard. The flags are bits that combine: kAlloc | kExec is 6, which marks code in these tests.
constexpr std::uint32_t kProgbits = 1, kStrtab = 3, kNobits = 8, kDynsym = 11;
constexpr std::uint32_t kWrite = 1, kAlloc = 2, kExec = 4;
constexpr std::uint16_t kRel = 1, kExecutable = 2, kShared = 3;
constexpr std::uint16_t kMips = 8, kI386 = 3;
constexpr std::size_t kShentsize = 40;

// One section as a test describes it. elf() works out the name offset, the file offset and the
// header, so a test gives only what decides whether the section is taken.
struct Section {
    std::string name;
    std::uint32_t type;
    std::uint32_t flags;
    std::string bytes;               // in the file, except for NOBITS
    std::uint32_t nobits_size = 0;   // what NOBITS occupies in memory
};

// The defaults describe a file the tool accepts: a 32-bit big-endian MIPS shared object. A test
// overrides just the trait it is about, and designated initializers must keep the order of these
// fields.
struct ElfKind {
    std::uint16_t type = kShared;
    std::uint16_t machine = kMips;
    std::uint8_t elf_class = 1;  // 32-bit
    bool big_endian = true;
    bool extended_count = false;  // e_shnum 0, the count in section 0's sh_size
};

// Writes into bytes that must already exist, since the index is not checked. 0x1234 at offset 4
// gives 12 34 when big-endian and 34 12 when little-endian.
void put16(Bytes& b, std::size_t at, std::uint16_t v, bool big) {
    b[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    b[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
}
// Splits the value into halves and lets put16 order the bytes within each. 0x11223344 becomes 11
// 22 33 44 when big-endian and 44 33 22 11 when little-endian.
void put32(Bytes& b, std::size_t at, std::uint32_t v, bool big) {
    put16(b, at + (big ? 0 : 2), static_cast<std::uint16_t>(v >> 16), big);
    put16(b, at + (big ? 2 : 0), static_cast<std::uint16_t>(v), big);
}
// Reads big-endian only. The first byte is widened before the shift by 24, because a promoted int
// would have its sign bit shifted into; the other shifts fit in an int.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// An ELF32 file as a linker lays it out: header, section contents, the section name table, then the
// section header table (null section first, the name table last).
Bytes elf(const ElfKind& kind, const std::vector<Section>& sections) {
    const bool big = kind.big_endian;
    // The ELF32 header is 52 bytes. What is not set below stays zero, including the entry point
    // and the program header fields, so these files describe their contents through sections
    // alone.
    Bytes b(52, 0);
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    // Only this byte follows elf_class. A file marked 64-bit still has the ELF32 layout, which is
    // enough for a reader that turns it away by its class.
    b[4] = kind.elf_class, b[5] = big ? 2 : 1, b[6] = 1;
    put16(b, 16, kind.type, big);
    put16(b, 18, kind.machine, big);
    put32(b, 20, 1, big);
    put16(b, 40, 52, big);

    std::vector<std::uint32_t> offsets;
    // The s suffix keeps the embedded zero bytes. The empty name is at offset 0, .shstrtab at 1,
    // and the first section's own name starts at 11.
    std::string names = "\0.shstrtab\0"s;
    std::vector<std::uint32_t> name_at;
    for (const Section& s : sections) {
        // The offset is taken before the contents are added. A NOBITS section adds none, so the
        // section after it gets the same offset.
        offsets.push_back(static_cast<std::uint32_t>(b.size()));
        name_at.push_back(static_cast<std::uint32_t>(names.size()));
        names += s.name + '\0';
        if (s.type != kNobits) b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    }
    const auto names_at = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), names.begin(), names.end());
    // Rounds the size up to a multiple of 4 so that the section header table starts aligned: 53
    // becomes 56, and 56 stays 56.
    b.resize((b.size() + 3) & ~std::size_t{3});

    const auto shoff = static_cast<std::uint32_t>(b.size());
    // Two more than the caller's sections: the null section at index 0 and the name table at the
    // last index.
    const auto count = static_cast<std::uint32_t>(sections.size() + 2);
    const std::uint32_t names_index = count - 1;
    // The new bytes are zero, which already makes header 0 a valid null section. Nothing is
    // appended afterwards, so the table ends exactly where the file does.
    b.resize(b.size() + count * kShentsize, 0);
    auto header = [&](std::uint32_t i) { return shoff + i * kShentsize; };
    // ELF's extended numbering: the real count goes into section 0's sh_size (offset 20) and the
    // index of the name table into its sh_link (offset 24). The header fields at 48 and 50 then
    // hold 0 and 0xFFFF to send the reader here.
    if (kind.extended_count) {
        put32(b, header(0) + 20, count, big);
        put32(b, header(0) + 24, names_index, big);
    }
    for (std::uint32_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        // The caller's section i has index i + 1 in the file, because the null section comes
        // first.
        const std::size_t h = header(i + 1);
        put32(b, h + 0, name_at[i], big);
        put32(b, h + 4, s.type, big);
        put32(b, h + 8, s.flags, big);
        put32(b, h + 16, offsets[i], big);
        // For NOBITS the size is what the section takes in memory, so it may be larger than the
        // whole file without the file being damaged.
        put32(b, h + 20, s.type == kNobits ? s.nobits_size : static_cast<std::uint32_t>(s.bytes.size()), big);
    }
    // Name offset 1 is where .shstrtab stands in the name table, just after the empty name.
    put32(b, header(names_index) + 0, 1, big);
    put32(b, header(names_index) + 4, kStrtab, big);
    put32(b, header(names_index) + 16, names_at, big);
    put32(b, header(names_index) + 20, static_cast<std::uint32_t>(names.size()), big);

    // Filled in last, when the place and length of the table are known. The damage cases below
    // overwrite these same fields at 32, 46 and 48.
    put32(b, 32, shoff, big);
    put16(b, 46, kShentsize, big);
    put16(b, 48, kind.extended_count ? 0 : static_cast<std::uint16_t>(count), big);
    put16(b, 50, kind.extended_count ? 0xFFFF : static_cast<std::uint16_t>(names_index), big);
    return b;
}

// Loaded and executable, which the tests count as code whatever the name is.
Section text(const std::string& bytes, const std::string& name = ".text") {
    return {name, kProgbits, kAlloc | kExec, bytes};
}
// Loaded but not executable, so it counts as data, as the writable sections from data() do.
Section rodata(const std::string& bytes, const std::string& name = ".rodata") {
    return {name, kProgbits, kAlloc, bytes};
}
Section data(const std::string& bytes, const std::string& name = ".data") {
    return {name, kProgbits, kAlloc | kWrite, bytes};
}

// Code and data interleaved, with every kind of section that must stay out.
Bytes lib_one() {
    // Code is 9 + 9 = 18 bytes and data 11 + 9 = 20. Left out are .dynsym, which is loaded but of
    // another type, .bss, which has no bytes in the file, and .comment, which is not loaded.
    return elf({}, {text("one:init;", ".init"), rodata("one:rodata;"), text("one:text;"),
                    {".dynsym", kDynsym, kAlloc, "one:dynsym;"}, data("one:data;"),
                    {".bss", kNobits, kAlloc | kWrite, "", 0x10000}, {".comment", kProgbits, 0, "one:comment;"}});
}

// A GNU ar archive of (name, bytes) members; members start on even offsets.
Bytes archive(const std::vector<std::pair<std::string, Bytes>>& members) {
    std::string out = "!<arch>\n";
    for (const auto& [name, bytes] : members) {
        // The fields add up to 60 bytes: 16 + 12 + 6 + 6 + 8 + 10 and the two closing characters.
        // The 61st is for snprintf's terminating zero, which is not copied to the archive.
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "644",
                      bytes.size());
        out.append(header, 60);
        out.append(bytes.begin(), bytes.end());
        // The padding byte is not part of the size written in the member's header.
        if (bytes.size() % 2) out += '\n';
    }
    return {out.begin(), out.end()};
}

Bytes bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

void put(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    tool_run::write_file(dir.file(name), bytes);
}

struct Tree {
    // Full paths, since the tool's list and depfile name files that way.
    std::vector<std::string> taken;  // in the order they must appear
    std::string code, data;          // what the image must be made of
};

constexpr std::size_t kTreeFiles = 10;

// b/ is given to the tool before a/, and a/sub twice over, to show that order comes from the paths
// and that each file counts once.
Tree make_tree(const ScratchDir& dir) {
    put(dir, "a/libone.so", lib_one());
    // The section count is stored the extended way here, so a tool that reads only the header's
    // count would find no sections and miss this file.
    put(dir, "a/sub/libtwo.so",
        elf({.extended_count = true}, {text("two:text;"), data("two:relro;", ".data.rel.ro")}));
    put(dir, "b/prog", elf({.type = kExecutable}, {text("prog:text;"), rodata("prog:rodata;")}));

    put(dir, "a/obj.o", elf({.type = kRel}, {text("rel:text;"), data("rel:data;")}));
    // The lib.so member would qualify as a file of its own, but its text is not in the expected
    // image: an archive counts as one file that is not taken.
    put(dir, "a/libarch.a",
        archive({{"/", bytes_of("\0\0\0\1symbols"s)},
                 {"obj.o/", elf({.type = kRel}, {text("member:text;")})},
                 {"lib.so/", elf({}, {text("member:shared;")})}}));
    // These three are turned away for different traits: another machine, the wrong byte order, the
    // wrong class. Each holds code that would show up in the image if it were taken.
    put(dir, "a/x86.so", elf({.machine = kI386, .big_endian = false}, {text("x86:text;")}));
    put(dir, "a/mipsel.so", elf({.big_endian = false}, {text("mipsel:text;")}));
    put(dir, "a/mips64.so", elf({.elf_class = 2}, {text("mips64:text;")}));
    put(dir, "a/readme.txt", bytes_of("not a program\n"));
    // Just the four magic bytes, which must be passed over without an error. The literal is split
    // because E is a hex digit and would otherwise join the \x7F escape.
    put(dir, "a/tiny", bytes_of("\x7F" "ELF"));
    // Points to a file that is taken anyway. It must add neither a second copy of the contents nor
    // an eleventh file to the count.
    std::filesystem::create_symlink(dir.file("a/libone.so"), dir.file("a/link.so"));

    // Code is 18 + 9 + 10 = 37 bytes and data 20 + 10 + 12 = 42, so the tree yields 79 bytes at
    // most.
    return {{dir.file("a/libone.so"), dir.file("a/sub/libtwo.so"), dir.file("b/prog")},
            "one:init;one:text;two:text;prog:text;",
            "one:rodata;one:data;two:relro;prog:rodata;"};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The numbers are right-aligned in ten columns, so the spacing is part of what is compared.
std::string list_line(std::size_t code, std::size_t data, const std::string& path) {
    char line[512];
    std::snprintf(line, sizeof line, "%10zu code %10zu data  %s", code, data, path.c_str());
    return line;
}

TEST(KernelLike, TakesCodeThenDataOfMipsProgramsInPathOrderCutToSize) {
    ScratchDir src, out;
    const Tree tree = make_tree(src);
    const std::string all = tree.code + tree.data;
    // With 37 bytes of code and 42 of data the sizes are 79, 74, 37, 33 and 1, on both sides of
    // the border between code and data.
    struct { const char* name; std::size_t size; } cases[] = {
        {"Exact", all.size()},          {"CutInData", all.size() - 5}, {"CodeOnly", tree.code.size()},
        {"CutInCode", tree.code.size() - 4}, {"OneByte", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tool_run::run(QUORVEL_KERNEL_LIKE,
                               {"--list", "--size", std::to_string(c.size), "--depfile", out.file("image.d"), "-o",
                                out.file("image.bin"), "--", src.file("b"), src.file("a"), src.file("a/sub")});
        ASSERT_EQ(r.exit_status, 0) << r.err;

        const Bytes image = tool_run::read_file(out.file("image.bin"));
        // Whatever the size, the image is a prefix of the same 79 bytes, so a smaller size must
        // change nothing but the end.
        EXPECT_EQ(std::string(image.begin(), image.end()), all.substr(0, c.size));

        // Code fills the image first: 74 bytes are 37 of code and 37 of data, while 33 bytes are
        // all code.
        const std::size_t code = std::min(c.size, tree.code.size());
        // The per-file counts and the totals in parentheses tell what the files hold, not what
        // went into the image, so they are the same for each size.
        EXPECT_EQ(lines(r.out),
                  (std::vector<std::string>{
                      list_line(18, 20, tree.taken[0]), list_line(9, 10, tree.taken[1]),
                      list_line(10, 12, tree.taken[2]),
                      "quorvel-kernel-like: " + out.file("image.bin") + ": " + std::to_string(c.size) + " bytes, " +
                          std::to_string(code) + " of code and " + std::to_string(c.size - code) +
                          " of data, from 3 MIPS executables and shared objects among 10 files (" +
                          std::to_string(tree.code.size()) + " bytes of code and " +
                          std::to_string(tree.data.size()) + " of data in them)"}));

        // The depfile names the output, then exactly the files taken.
        const Bytes depfile = tool_run::read_file(out.file("image.d"));
        std::istringstream dep(std::string(depfile.begin(), depfile.end()));
        std::vector<std::string> words;
        // Comparing words makes the line layout irrelevant; a lone backslash is a line
        // continuation, not a file.
        for (std::string w; dep >> w;) {
            if (w != "\\") words.push_back(w);
        }
        std::vector<std::string> want = {out.file("image.bin") + ":"};
        want.insert(want.end(), tree.taken.begin(), tree.taken.end());
        EXPECT_EQ(words, want);
    }
    // All the runs wrote to the same two names, so a temporary file left by one of them would show
    // here.
    EXPECT_EQ(out.entries(), (std::set<std::string>{"image.bin", "image.d"}));
}

// One line on stderr, starting with the program's name and holding message; nothing written.
void expect_failure(const tool_run::Outcome& r, int exit_status, const std::string& message) {
    EXPECT_EQ(r.exit_status, exit_status);
    EXPECT_EQ(r.err.rfind("quorvel-kernel-like: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(KernelLike, TooLittleMaterialFailsInsteadOfRepeating) {
    ScratchDir src, out;
    const Tree tree = make_tree(src);
    const std::size_t all = tree.code.size() + tree.data.size();
    auto r = tool_run::run(QUORVEL_KERNEL_LIKE, {"--size", std::to_string(all + 1), "--depfile",
                                                 out.file("image.d"), "-o", out.file("image.bin"), src.file("a"),
                                                 src.file("b")});
    // One byte more than the tree holds: 79 found, 80 asked for. The newline in the expected text,
    // with the single one allowed, pins the message to the end of the line.
    expect_failure(r, 1,
                   "only " + std::to_string(all) +
                       " bytes of code and data in 3 MIPS executables and shared objects among 10 files, fewer "
                       "than the " + std::to_string(all + 1) + " asked for\n");
    EXPECT_TRUE(out.entries().empty());
}

// Sets one field (by its offset in a section header) of section header `section` of a big-endian ELF32 file.
void set_section_field(Bytes& b, std::uint32_t section, std::size_t field, std::uint32_t value) {
    put32(b, get32(b, 32) + section * kShentsize + field, value, true);
}

TEST(KernelLike, DamagedProgramIsAnErrorNamingIt) {
    constexpr std::uint32_t kText = 3;  // lib_one()'s .text, after the null section, .init and .rodata
    constexpr std::size_t kShOffset = 16, kShSize = 20;
    // The lambdas capture nothing, so they convert to plain function pointers; the constants they
    // use are constexpr and need no capture. Each one damages a fresh copy of lib_one().
    struct { const char* name; void (*damage)(Bytes&); std::string message; } cases[] = {
        {"HeaderCutShort", [](Bytes& b) { b.resize(40); }, "its ELF header ends after 40 bytes"},
        {"TableCutShort", [](Bytes& b) { b.resize(b.size() - 1); }, " section headers at 0x"},
        {"TableBeyondTheEnd", [](Bytes& b) { put32(b, 32, 0xFFFFFFF0, true); },
         "its section table at 0xfffffff0 lies beyond the end of the file's"},
        {"ShortSectionHeaders", [](Bytes& b) { put16(b, 46, 32, true); },
         "its section headers are 32 bytes each, fewer than 40"},
        {"ExtendedCountTooLarge",
         [](Bytes& b) {
             // A zero count in the header sends the reader to section 0's sh_size. At 40 bytes
             // each, 4294967295 headers take 171798691800 bytes, more than 32 bits can express.
             put16(b, 48, 0, true);
             set_section_field(b, 0, kShSize, 0xFFFFFFFF);
         },
         "its 4294967295 section headers at 0x"},
        {"SectionBeyondTheEnd",
         [](Bytes& b) { set_section_field(b, kText, kShSize, static_cast<std::uint32_t>(b.size())); },
         "its section 3 ("},
        {"SectionWrapsAround",
         [](Bytes& b) {
             // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which looks like an end inside the
             // file. Only a check that cannot wrap finds this.
             set_section_field(b, kText, kShOffset, 0xFFFFFFF0);
             set_section_field(b, kText, kShSize, 0x20);
         },
         "its section 3 (32 bytes at 0xfffffff0) runs past the end of the file's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir src, out;
        make_tree(src);
        Bytes bad = lib_one();
        c.damage(bad);
        put(src, "a/libbad.so", bad);
        // One byte is asked for and the good files hold plenty, so a failure can only come from
        // the damage, not from too little material.
        auto r = tool_run::run(QUORVEL_KERNEL_LIKE, {"--size", "1", "--depfile", out.file("image.d"), "-o",
                                                     out.file("image.bin"), src.file("a"), src.file("b")});
        expect_failure(r, 1, src.file("a/libbad.so") + ": damaged ELF file: ");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(out.entries().empty());
    }
}

TEST(KernelLike, RefusalsSayWhyAndLeaveNoOutput) {
    ScratchDir src;
    // Four files in all, none of which qualifies; the member inside libc.a is not counted on its
    // own.
    put(src, "host/tool", elf({.machine = 62, .elf_class = 2, .big_endian = false}, {text("host code")}));
    put(src, "host/notes.txt", bytes_of("text"));
    put(src, "host/start.o", elf({.type = kRel}, {text("relocatable")}));
    put(src, "host/libc.a", archive({{"start.o/", elf({.type = kRel}, {text("member")})}}));
    // Status 1 means the files could not supply an image, status 2 that the command line was
    // refused. 24772609 is one byte above the largest size, 0x017A0000.
    struct { const char* name; std::vector<std::string> args; int exit_status; std::string message; } cases[] = {
        {"NothingQualifies", {"-o", src.file("out.bin"), "--", src.file("host")}, 1,
         "no ELF32 big-endian MIPS executable or shared object found among 4 files"},
        {"MissingDirectory", {"-o", src.file("out.bin"), "--", src.file("none")}, 1,
         src.file("none") + ": not a directory"},
        {"ZeroSize", {"--size", "0", "-o", src.file("out.bin"), src.file("host")}, 2, "--size takes a size from 1"},
        {"BeyondTheLoadWindow", {"--size=24772609", "-o", src.file("out.bin"), src.file("host")}, 2, "not '24772609'"},
        {"NoOutput", {src.file("host")}, 2, "no output file given"},
        {"NoDirectory", {"-o", src.file("out.bin")}, 2, "no directory given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_failure(tool_run::run(QUORVEL_KERNEL_LIKE, c.args), c.exit_status, c.message);
        // The output would be written beside host, so finding host alone proves that nothing was
        // left.
        EXPECT_EQ(src.entries(), (std::set<std::string>{"host"}));
    }
}

}  // namespace
