// loader.elf as the boot monitor and binutils see it: the exact bytes for small images, worked out by
// hand from the executable's layout; the offsets for a full-size loader image; readelf's view; refusals.

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string_view>

#include "boot/elf_wrap.h"
#include "tool_run.h"

namespace {

using namespace std::string_literals;
using tool_run::ScratchDir;

// Bytes written as hex digits; spaces and line breaks are only for the reader.
std::vector<std::uint8_t> hex(std::string_view digits) {
    // Digits are taken in pairs: high holds the first of a pair, or -1 when none is waiting, so 7F
    // sets high to 7 and then appends 0x7F. Blanks leave high alone, so a break may fall even
    // inside a pair.
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : digits) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    EXPECT_EQ(high, -1) << "odd number of hex digits";
    return bytes;
}

std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// at() throws when the offset lies past the end, so a file that is too short fails the test and is
// not read out of bounds.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
           b.at(at + 3);
}

// The s suffix keeps the NUL bytes a plain C string would stop at. The names begin at 1, 9, 0x21
// and 0x3A, the first field of the named symbol entries below, and the length is 9 + 24 + 25 + 23
// = 81 bytes (0x51).
const std::string kStrtab = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0"s;
// Section names begin at 1, 9, 0x11 and 0x1B, the first field of the section headers below, and
// the length is 1 + 8 + 8 + 10 + 6 = 33 bytes (0x21).
const std::string kShstrtab = "\0.symtab\0.strtab\0.shstrtab\0.text\0"s;

// An expected file in two hand-written parts. The image and the zero filling around it are not
// stored, as the test puts them between head and tail from image_size and symtab_offset.
struct ExactCase {
    const char* name;
    std::size_t image_size;
    std::vector<std::uint8_t> head;  // ELF header and program header, from offset 0
    std::size_t symtab_offset;
    std::vector<std::uint8_t> tail;  // from .symtab to the end of the file
};

// Worked out from the layout: image at 0x1000, .symtab at the next 4-byte boundary, 96 + 81 + 33
// bytes of tables, the section headers at the next 4-byte boundary.
std::vector<ExactCase> exact_cases() {
    // The three sizes leave 3, 0 and 2 bytes of padding before .symtab. The tables take 210 bytes,
    // so the section headers need 2 more: 0x1008 + 0xD2 = 0x10DA, rounded up to 0x10DC, the offset
    // in the head. The size symbol is absolute (section FFF1) and holds the byte count; the end
    // symbol is 80060000 plus that count.
    return {
        {"FiveBytesPadThree", 5,
         hex("7F454C46 01020100 00000000 00000000"
             "0002 0008 00000001 80060000 00000034 000010DC 00000000 0034 0020 0001 0028 0005 0004"
             "00000001 00001000 80060000 80060000 00000005 00000005 00000005 00001000"),
         0x1008,
         cat({hex("00000000 00000000 00000000 00 00 0000"
                  "00000000 80060000 00000000 03 00 0001"
                  "00000001 80060000 00000000 10 00 0001"
                  "00000009 00000005 00000000 10 00 FFF1"
                  "00000021 80060000 00000000 10 00 0001"
                  "0000003A 80060005 00000000 10 00 0001"),
              text(kStrtab), text(kShstrtab), hex("0000"),
              hex("00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
                  "0000001B 00000001 00000006 80060000 00001000 00000005 00000000 00000000 00000001 00000000"
                  "00000001 00000002 00000000 00000000 00001008 00000060 00000003 00000002 00000004 00000010"
                  "00000009 00000003 00000000 00000000 00001068 00000051 00000000 00000000 00000001 00000000"
                  "00000011 00000003 00000000 00000000 000010B9 00000021 00000000 00000000 00000001 00000000")})},
        {"EightBytesNoPad", 8,
         hex("7F454C46 01020100 00000000 00000000"
             "0002 0008 00000001 80060000 00000034 000010DC 00000000 0034 0020 0001 0028 0005 0004"
             "00000001 00001000 80060000 80060000 00000008 00000008 00000005 00001000"),
         0x1008,
         cat({hex("00000000 00000000 00000000 00 00 0000"
                  "00000000 80060000 00000000 03 00 0001"
                  "00000001 80060000 00000000 10 00 0001"
                  "00000009 00000008 00000000 10 00 FFF1"
                  "00000021 80060000 00000000 10 00 0001"
                  "0000003A 80060008 00000000 10 00 0001"),
              text(kStrtab), text(kShstrtab), hex("0000"),
              hex("00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
                  "0000001B 00000001 00000006 80060000 00001000 00000008 00000000 00000000 00000001 00000000"
                  "00000001 00000002 00000000 00000000 00001008 00000060 00000003 00000002 00000004 00000010"
                  "00000009 00000003 00000000 00000000 00001068 00000051 00000000 00000000 00000001 00000000"
                  "00000011 00000003 00000000 00000000 000010B9 00000021 00000000 00000000 00000001 00000000")})},
        {"TenBytesPadTwo", 10,
         hex("7F454C46 01020100 00000000 00000000"
             "0002 0008 00000001 80060000 00000034 000010E0 00000000 0034 0020 0001 0028 0005 0004"
             "00000001 00001000 80060000 80060000 0000000A 0000000A 00000005 00001000"),
         0x100C,
         cat({hex("00000000 00000000 00000000 00 00 0000"
                  "00000000 80060000 00000000 03 00 0001"
                  "00000001 80060000 00000000 10 00 0001"
                  "00000009 0000000A 00000000 10 00 FFF1"
                  "00000021 80060000 00000000 10 00 0001"
                  "0000003A 8006000A 00000000 10 00 0001"),
              text(kStrtab), text(kShstrtab), hex("0000"),
              hex("00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
                  "0000001B 00000001 00000006 80060000 00001000 0000000A 00000000 00000000 00000001 00000000"
                  "00000001 00000002 00000000 00000000 0000100C 00000060 00000003 00000002 00000004 00000010"
                  "00000009 00000003 00000000 00000000 0000106C 00000051 00000000 00000000 00000001 00000000"
                  "00000011 00000003 00000000 00000000 000010BD 00000021 00000000 00000000 00000001 00000000")})},
    };
}

// Neighbouring bytes differ, so an image shifted by a few bytes shows. The first ten run from A1
// to E0 with no zero among them, so in the small cases image and padding cannot be confused.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(0xA1 + 7 * i);
    return image;
}

TEST(ElfWrap, SmallImagesGiveTheBytesWorkedOutByHand) {
    for (const ExactCase& c : exact_cases()) {
        SCOPED_TRACE(c.name);
        // 52 bytes of ELF header and 32 of program header; in the tail, 96 + 81 + 33 of tables, 2
        // of padding and 5 headers of 40. A slip in the typed tables stops here, before it can
        // look like an error in the wrapper.
        ASSERT_EQ(c.head.size(), 84u);
        ASSERT_EQ(c.tail.size(), 412u);
        std::vector<std::uint8_t> image = pattern(c.image_size);
        std::vector<std::uint8_t> expected = c.head;
        expected.resize(0x1000, 0);
        expected.insert(expected.end(), image.begin(), image.end());
        expected.resize(c.symtab_offset, 0);
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());

        std::vector<std::uint8_t> elf;
        std::string error;
        ASSERT_TRUE(elf_wrap::elf_wrap_image(image, elf, error)) << error;
        // Equal sizes must be settled first, since the loop indexes both vectors by the length of
        // one.
        ASSERT_EQ(elf.size(), expected.size());
        for (std::size_t i = 0; i < elf.size(); ++i) {
            ASSERT_EQ(elf[i], expected[i]) << "first difference at file offset 0x" << std::hex << i;
        }
    }
}

// Offsets for a full-size loader image (a 15.9 MB kernel packed behind the code): 0x4CD05D bytes.
TEST(ElfWrap, FullSizeImageHasItsOffsets) {
    // The image ends at 0x1000 + 0x4CD05D = 0x4CE05D, so .symtab starts at 0x4CE060, the tables
    // end at 0x4CE132 and the section headers start at 0x4CE134. Another 200 bytes give 0x4CE1FC,
    // the 5,038,588 expected below.
    std::vector<std::uint8_t> image = pattern(0x4CD05D);
    std::vector<std::uint8_t> elf;
    std::string error;
    ASSERT_TRUE(elf_wrap::elf_wrap_image(image, elf, error)) << error;

    EXPECT_EQ(elf.size(), 5'038'588u);
    // e_shoff, at 0x20 in the ELF header. The section checks below start from the offset read
    // here, not from the constant.
    const std::uint32_t shoff = be32(elf, 0x20);
    EXPECT_EQ(shoff, 0x4CE134u);
    // The program header comes straight after the 52-byte ELF header, at 0x34. Equal file and
    // memory sizes mean the segment asks for no zero-filled space past the image.
    EXPECT_EQ(be32(elf, 0x34 + 16), 0x4CD05Du);  // p_filesz
    EXPECT_EQ(be32(elf, 0x34 + 20), 0x4CD05Du);  // p_memsz
    EXPECT_TRUE(std::equal(image.begin(), image.end(), elf.begin() + 0x1000));
    for (std::size_t at = 0x1000 + image.size(); at < 0x4CE060; ++at) EXPECT_EQ(elf[at], 0) << at;

    // Entry 0, the null section, is left out. In a 40-byte section header sh_offset is at +16 and
    // sh_size at +20.
    struct { std::uint32_t index, offset, size; } tables[] = {
        {1, 0x1000, 0x4CD05D}, {2, 0x4CE060, 96}, {3, 0x4CE0C0, 81}, {4, 0x4CE111, 33}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.index);
        EXPECT_EQ(be32(elf, shoff + 40 * t.index + 16), t.offset);
        EXPECT_EQ(be32(elf, shoff + 40 * t.index + 20), t.size);
    }
    // _binary_loader_bin_size and _binary_loader_bin_end: symbols 3 and 5, value at +4.
    EXPECT_EQ(be32(elf, 0x4CE060 + 3 * 16 + 4), 0x4CD05Du);
    EXPECT_EQ(be32(elf, 0x4CE060 + 5 * 16 + 4), 0x8052D05Du);
}

TEST(ElfWrap, LoadWindowIsTheLargestImageTaken) {
    std::vector<std::uint8_t> elf;
    std::string error;
    // 0x017A0000 bytes from 0x80060000 end exactly at 0x81800000. The size is a multiple of 4, so
    // .symtab follows the image at once, which is why the offset below has no padding term.
    std::vector<std::uint8_t> image(0x017A0000, 0x5A);
    ASSERT_TRUE(elf_wrap::elf_wrap_image(image, elf, error)) << error;
    EXPECT_EQ(be32(elf, 0x1000 + 0x017A0000 + 5 * 16 + 4), 0x81800000u);  // _binary_loader_bin_end

    // One byte more is refused, which fixes the limit as inclusive; the message must give the
    // actual size, 0x017A0001 in decimal.
    image.push_back(0x5A);
    EXPECT_FALSE(elf_wrap::elf_wrap_image(image, elf, error));
    EXPECT_NE(error.find("24772609 bytes"), std::string::npos) << error;
    EXPECT_FALSE(elf_wrap::elf_wrap_image({}, elf, error));
    EXPECT_EQ(error, "the image is empty");
}

// readelf's lines with runs of blanks made one space, so a column change in binutils does not matter
// but every field still does.
std::vector<std::string> normalized_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string norm;
        for (char c : line) {
            if (c == ' ' || c == '\t') {
                // A blank is kept only after a non-blank, which drops leading blanks and shortens
                // runs to one; a single blank left at the end is removed after the loop. Four
                // spaces between .text and PROGBITS thus become one.
                if (!norm.empty() && norm.back() != ' ') norm += ' ';
            } else {
                norm += c;
            }
        }
        if (!norm.empty() && norm.back() == ' ') norm.pop_back();
        lines.push_back(norm);
    }
    return lines;
}

// The lines that change with the image size: offsets, sizes and the two symbols that depend on
// them. Those common to both cases are in header, in the test.
struct ReadelfCase {
    const char* name;
    std::size_t image_size;
    std::vector<std::string> lines;
};

TEST(ElfWrap, ReadelfShowsEveryFieldWithoutWarnings) {
    const std::vector<std::string> header = {
        "Magic: 7f 45 4c 46 01 02 01 00 00 00 00 00 00 00 00 00",
        "Class: ELF32",
        "Data: 2's complement, big endian",
        "Version: 1 (current)",
        "OS/ABI: UNIX - System V",
        "ABI Version: 0",
        "Type: EXEC (Executable file)",
        "Machine: MIPS R3000",
        "Version: 0x1",
        "Entry point address: 0x80060000",
        "Start of program headers: 52 (bytes into file)",
        "Flags: 0x0",
        "Size of this header: 52 (bytes)",
        "Size of program headers: 32 (bytes)",
        "Number of program headers: 1",
        "Size of section headers: 40 (bytes)",
        "Number of section headers: 5",
        "Section header string table index: 4",
        "[ 0] NULL 00000000 000000 000000 00 0 0 0",
        "00 .text",
        "Symbol table '.symtab' contains 6 entries:",
        "0: 00000000 0 NOTYPE LOCAL DEFAULT UND",
        "1: 80060000 0 SECTION LOCAL DEFAULT 1 .text",
        "2: 80060000 0 NOTYPE GLOBAL DEFAULT 1 startup",
        "4: 80060000 0 NOTYPE GLOBAL DEFAULT 1 _binary_loader_bin_start",
    };
    const ReadelfCase cases[] = {
        {"FiveBytes", 5,
         {"Start of section headers: 4316 (bytes into file)",
          "[ 1] .text PROGBITS 80060000 001000 000005 00 AX 0 0 1",
          "[ 2] .symtab SYMTAB 00000000 001008 000060 10 3 2 4",
          "[ 3] .strtab STRTAB 00000000 001068 000051 00 0 0 1",
          "[ 4] .shstrtab STRTAB 00000000 0010b9 000021 00 0 0 1",
          "LOAD 0x001000 0x80060000 0x80060000 0x00005 0x00005 R E 0x1000",
          "3: 00000005 0 NOTYPE GLOBAL DEFAULT ABS _binary_loader_bin_size",
          "5: 80060005 0 NOTYPE GLOBAL DEFAULT 1 _binary_loader_bin_end"}},
        {"FullSize", 0x4CD05D,
         {"Start of section headers: 5038388 (bytes into file)",
          "[ 1] .text PROGBITS 80060000 001000 4cd05d 00 AX 0 0 1",
          "[ 2] .symtab SYMTAB 00000000 4ce060 000060 10 3 2 4",
          "[ 3] .strtab STRTAB 00000000 4ce0c0 000051 00 0 0 1",
          "[ 4] .shstrtab STRTAB 00000000 4ce111 000021 00 0 0 1",
          "LOAD 0x001000 0x80060000 0x80060000 0x4cd05d 0x4cd05d R E 0x1000",
          "3: 004cd05d 0 NOTYPE GLOBAL DEFAULT ABS _binary_loader_bin_size",
          "5: 8052d05d 0 NOTYPE GLOBAL DEFAULT 1 _binary_loader_bin_end"}},
    };
    for (const ReadelfCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        tool_run::write_file(dir.file("loader.bin"), pattern(c.image_size));
        auto wrap = tool_run::run(QUORVEL_WRAP, {"-o", dir.file("loader.elf"), "--", dir.file("loader.bin")});
        ASSERT_EQ(wrap.exit_status, 0) << wrap.err;

        // Both layouts must come out without complaint, on either stream, but the lines are
        // compared just for -aW, whose output is not cut to fit 80 columns.
        for (const char* width : {"-a", "-aW"}) {
            auto r = tool_run::run(QUORVEL_READELF, {width, dir.file("loader.elf")});
            EXPECT_EQ(r.exit_status, 0) << width;
            EXPECT_EQ(r.err, "") << width;
            EXPECT_EQ(r.out.find("Warning"), std::string::npos) << width << "\n" << r.out;
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << width << "\n" << r.out;
            if (std::string_view(width) != "-aW") continue;
            std::vector<std::string> got = normalized_lines(r.out);
            // Each wanted line must appear somewhere as a whole line. Order, repeats and
            // additional lines are not checked, so readelf may print more without failing the
            // test.
            for (const auto* want : {&header, &c.lines}) {
                for (const std::string& line : *want) {
                    EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << "missing: " << line << "\n"
                                                                                   << r.out;
                }
            }
        }
    }
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // "@name" stands for that file in the scratch directory
    std::size_t image_size;         // of @in.bin, made sparse; 0: an empty file; none if absent
    // When false, @in.bin is not created and image_size has no effect.
    bool make_image;
    // In the cases below, 1 goes with an image or output file that cannot be used and 2 with a
    // mistake in the command line.
    int exit_status;
    const char* message;
};

TEST(ElfWrap, RefusalsSayWhyAndLeaveNoOutput) {
    const RefusalCase cases[] = {
        {"EmptyImage", {"-o", "@out.elf", "--", "@in.bin"}, 0, true, 1, "@in.bin: the image is empty"},
        {"ImageBeyondTheLoadWindow", {"-o", "@out.elf", "--", "@in.bin"}, 0x017A0001, true, 1,
         "@in.bin: the image is too large (24772609 bytes; at most 24772608, 0x017A0000)"},
        {"MissingImage", {"-o", "@out.elf", "--", "@in.bin"}, 0, false, 1,
         "@in.bin: cannot read the image: No such file or directory"},
        {"DirectoryAsImage", {"-o", "@out.elf", "--", "@"}, 0, false, 1, "cannot read the image: Is a directory"},
        {"NoOutput", {"--", "@in.bin"}, 5, true, 2, "no output file given"},
        {"NoImage", {"-o", "@out.elf"}, 5, true, 2, "no image given"},
        {"TwoImages", {"-o", "@out.elf", "@in.bin", "@in.bin"}, 5, true, 2, "more than one image given"},
        {"UnknownOption", {"--strip", "-o", "@out.elf", "@in.bin"}, 5, true, 2, "unknown option '--strip'"},
        {"OutputIsTheImage", {"-o", "@in.bin", "--", "@in.bin"}, 5, true, 2, "that is the image itself"},
        {"OutputDirectoryMissing", {"-o", "@no/out.elf", "--", "@in.bin"}, 5, true, 1,
         "cannot create a temporary file beside it: No such file or directory"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Every @ becomes the scratch directory and a slash, so @in.bin names a file in it, @
        // alone the directory itself, and @no/out.elf a file in a subdirectory that does not
        // exist.
        auto expand = [&](std::string s) {
            for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.path().string() + "/");
            return s;
        };
        if (c.make_image) {
            tool_run::write_file(dir.file("in.bin"), {});
            // Growing the empty file by resizing avoids writing out some 24 MB for the oversized
            // case; the added bytes read as zero.
            std::filesystem::resize_file(dir.file("in.bin"), c.image_size);
        }
        // Taken after the input exists, so the comparison at the end catches an output file, a
        // leftover temporary file and a lost input alike.
        std::set<std::string> before = dir.entries();
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a));

        auto r = tool_run::run(QUORVEL_WRAP, args);
        EXPECT_EQ(r.exit_status, c.exit_status);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 can match only at the start, so this is a prefix test. The wanted
        // message may stand anywhere in the text and goes through expand too, since it can name
        // @in.bin.
        EXPECT_EQ(r.err.rfind("quorvel-wrap: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(expand(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(dir.entries(), before);
    }
}

TEST(ElfWrap, FailureLeavesAnExistingOutputAsItWas) {
    ScratchDir dir;
    tool_run::write_file(dir.file("loader.elf"), {'o', 'l', 'd'});
    // The command line is valid and the empty image makes the run fail. The old contents and the
    // directory listing are both checked, so neither a partial write nor a leftover temporary file
    // passes.
    tool_run::write_file(dir.file("empty.bin"), {});
    auto r = tool_run::run(QUORVEL_WRAP, {"-o", dir.file("loader.elf"), "--", dir.file("empty.bin")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(tool_run::read_file(dir.file("loader.elf")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"empty.bin", "loader.elf"}));

    // A successful run replaces it with the whole executable.
    tool_run::write_file(dir.file("loader.bin"), pattern(5));
    r = tool_run::run(QUORVEL_WRAP, {"--output=" + dir.file("loader.elf"), dir.file("loader.bin")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The section headers start at 0x10DC and take 5 * 40 bytes, which gives 0x11A4, so a file cut
    // short or still holding the old three bytes fails.
    EXPECT_EQ(tool_run::read_file(dir.file("loader.elf")).size(), 0x11A4u);
}

TEST(ElfWrap, HelpDescribesTheCommandTheBuildRuns) {
    auto r = tool_run::run(QUORVEL_WRAP, {"--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // The usage line must open the text and match in full, newline included. The two numbers
    // looked for below are the load address and the size limit tested above, so a change to either
    // must reach the help text and these tests together.
    EXPECT_EQ(r.out.rfind("Usage: quorvel-wrap -o OUT.elf -- IMAGE.bin\n", 0), 0u) << r.out;
    for (const char* word : {"-o, --output FILE", "-h, --help", "0x80060000", "0x017A0000", "Exit status"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

}  // namespace
