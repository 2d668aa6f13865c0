// quorvel-kernel-like over a small tree of look-alike files: only big-endian MIPS ELF32 files and
// archives of nothing else get in, in the order of their paths, cut or repeated to the size asked.

#include <gtest/gtest.h>

#include <sstream>

#include "tool_run.h"

using namespace std::string_literals;

namespace {

using tool_run::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// An ELF header of 52 bytes with the identification and machine given (machine in the header's own
// byte order), then payload.
Bytes elf(std::uint8_t elf_class, std::uint8_t data, std::uint16_t machine, const std::string& payload) {
    Bytes b(52 + payload.size(), 0);
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = elf_class, b[5] = data, b[6] = 1;
    b[16] = data == 2 ? 0 : 1;  // e_type 1 (relocatable)
    b[17] = data == 2 ? 1 : 0;
    b[18] = static_cast<std::uint8_t>(data == 2 ? machine >> 8 : machine);
    b[19] = static_cast<std::uint8_t>(data == 2 ? machine : machine >> 8);
    std::copy(payload.begin(), payload.end(), b.begin() + 52);
    return b;
}
Bytes mips(const std::string& payload) { return elf(1, 2, 8, payload); }

// A GNU ar archive of (name, bytes) members; members start on even offsets.
Bytes archive(const std::vector<std::pair<std::string, Bytes>>& members) {
    std::string out = "!<arch>\n";
    for (const auto& [name, bytes] : members) {
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "644",
                      bytes.size());
        out.append(header, 60);
        out.append(bytes.begin(), bytes.end());
        if (bytes.size() % 2) out += '\n';
    }
    return {out.begin(), out.end()};
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

void put(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    tool_run::write_file(dir.file(name), bytes);
}

struct Tree {
    std::vector<std::string> taken;  // in the order they must appear
    Bytes concatenation;
};

// b/ is given to the tool before a/, and a/sub twice over, to show that order comes from the paths
// and that each file counts once.
Tree make_tree(const ScratchDir& dir) {
    const Bytes mips_o = mips("mips.o payload");
    const Bytes lib_a = archive({{"/", text("\0\0\0\2symbols"s)},
                                 {"odd.o/", mips("odd length!")},  // 63 bytes: a pad byte follows
                                 {"even.o/", mips("even length!")}});
    const Bytes zero_o = mips("b zero");
    put(dir, "a/mips.o", mips_o);
    put(dir, "a/sub/lib.a", lib_a);
    put(dir, "b/0.o", zero_o);

    put(dir, "a/x86-tool", elf(2, 1, 62, "host binary"));
    put(dir, "a/mipsel.o", elf(1, 1, 8, "little-endian MIPS"));
    put(dir, "a/ppc.o", elf(1, 2, 20, "big-endian PowerPC"));
    put(dir, "a/mips64.o", elf(2, 2, 8, "64-bit MIPS"));
    put(dir, "a/short.o", Bytes(mips_o.begin(), mips_o.begin() + 30));
    put(dir, "a/mixed.a", archive({{"ok.o/", mips("fine")}, {"host.o/", elf(2, 1, 62, "x86 member")}}));
    put(dir, "a/empty.a", text("!<arch>\n"));
    Bytes truncated = archive({{"cut.o/", mips("cut short")}});
    truncated.resize(truncated.size() - 4);
    put(dir, "a/truncated.a", truncated);
    put(dir, "a/readme.txt", text("not an object\n"));
    std::filesystem::create_symlink(dir.file("a/mips.o"), dir.file("a/link.o"));

    Tree t;
    t.taken = {dir.file("a/mips.o"), dir.file("a/sub/lib.a"), dir.file("b/0.o")};
    for (const Bytes* b : {&mips_o, &lib_a, &zero_o}) t.concatenation.insert(t.concatenation.end(), b->begin(), b->end());
    return t;
}

TEST(KernelLike, TakesOnlyBigEndianMips32InPathOrderCutOrRepeatedToSize) {
    ScratchDir src, out;
    const Tree tree = make_tree(src);
    const std::size_t total = tree.concatenation.size();
    struct { const char* name; std::size_t size; const char* how; } cases[] = {
        {"Exact", total, ")"}, {"Cut", total - 7, ", cut)"}, {"OneByte", 1, ", cut)"},
        {"RepeatedAndCut", 2 * total + 11, ", repeated)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tool_run::run(QUORVEL_KERNEL_LIKE,
                               {"--size", std::to_string(c.size), "--depfile", out.file("image.d"), "-o",
                                out.file("image.bin"), "--", src.file("b"), src.file("a"), src.file("a/sub")});
        ASSERT_EQ(r.exit_status, 0) << r.err;

        Bytes expected;
        while (expected.size() < c.size) expected.insert(expected.end(), tree.concatenation.begin(), tree.concatenation.end());
        expected.resize(c.size);
        EXPECT_TRUE(tool_run::read_file(out.file("image.bin")) == expected);

        EXPECT_NE(r.out.find("image.bin: " + std::to_string(c.size) + " bytes from 3 MIPS files of 12 (" +
                             std::to_string(total) + " bytes of them" + c.how),
                  std::string::npos)
            << r.out;

        // The depfile names the output, then exactly the files taken.
        const Bytes depfile = tool_run::read_file(out.file("image.d"));
        std::istringstream dep(std::string(depfile.begin(), depfile.end()));
        std::vector<std::string> words;
        for (std::string w; dep >> w;) {
            if (w != "\\") words.push_back(w);
        }
        std::vector<std::string> want = {out.file("image.bin") + ":"};
        want.insert(want.end(), tree.taken.begin(), tree.taken.end());
        EXPECT_EQ(words, want);
    }
    EXPECT_EQ(out.entries(), (std::set<std::string>{"image.bin", "image.d"}));
}

TEST(KernelLike, RefusalsSayWhyAndLeaveNoOutput) {
    ScratchDir src;
    put(src, "host/tool", elf(2, 1, 62, "host binary"));
    put(src, "host/notes.txt", text("text"));
    struct { const char* name; std::vector<std::string> args; int exit_status; std::string message; } cases[] = {
        {"NothingQualifies", {"-o", src.file("out.bin"), "--", src.file("host")}, 1,
         "no big-endian MIPS ELF32 file or archive of them found among 2 files"},
        {"MissingDirectory", {"-o", src.file("out.bin"), "--", src.file("none")}, 1,
         src.file("none") + ": not a directory"},
        {"ZeroSize", {"--size", "0", "-o", src.file("out.bin"), src.file("host")}, 2, "--size takes a size from 1"},
        {"BeyondTheLoadWindow", {"--size=24772609", "-o", src.file("out.bin"), src.file("host")}, 2, "not '24772609'"},
        {"NoOutput", {src.file("host")}, 2, "no output file given"},
        {"NoDirectory", {"-o", src.file("out.bin")}, 2, "no directory given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tool_run::run(QUORVEL_KERNEL_LIKE, c.args);
        EXPECT_EQ(r.exit_status, c.exit_status);
        EXPECT_EQ(r.err.rfind("quorvel-kernel-like: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(src.entries(), (std::set<std::string>{"host"}));
    }
}

}  // namespace
