// quorvel-sim as a person or a script meets it: its refusals, its console, its reports.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/report.h"

namespace {

std::string program(const std::string& file) { return std::string(QUORVEL_SIM_PROGRAMS) + "/" + file; }

// Single quotes keep the shell from interpreting anything inside them, so spaces, $ and
// backslashes reach the program unchanged. A quote within the text closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'. An empty argument becomes '' and still
// counts as one.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened yields an empty string instead of an error, so a missing file and
// an empty one look alike to the caller. Binary mode keeps ELF images byte for byte.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Result {
    // Exit code of the command, or -1 when the shell itself did not exit normally.
    int status;
    std::string out;
    std::string err;
};

// Runs quorvel-sim with the arguments, capturing both outputs.
Result simulate(const std::vector<std::string>& args) {
    // The process id keeps test processes that run side by side from sharing files. Within one
    // process every call reuses the same two names, so calls must follow one another.
    const std::string base = ::testing::TempDir() + "quorvel-sim-" + std::to_string(getpid());
    std::string command = quoted(QUORVEL_SIM_COMMAND);
    for (const std::string& a : args) command.append(" ").append(quoted(a));
    command.append(" >").append(quoted(base + ".out")).append(" 2>").append(quoted(base + ".err"));
    // system() returns a wait status, not the exit code: an exit with 2 typically arrives as 0x200
    // and has to go through WEXITSTATUS. A program the shell cannot find shows up as 127.
    const int raw = std::system(command.c_str());
    // Both files are read into the result before they are removed below.
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base + ".out"), slurp(base + ".err")};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

std::string temp_file(const std::string& name, const std::string& contents) {
    const std::string path = ::testing::TempDir() + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to another process.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

TEST(Command, RefusesBadInputWithOneClearLineAndStatusTwo) {
    const std::string text = temp_file("sim-not-an-elf.txt", "hello, board\n");
    const std::string cut = temp_file("sim-cut.elf", slurp(program("count.elf")).substr(0, 30));
    const std::string empty = temp_file("sim-empty.bin", "");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"/nonexistent/loader.elf"}, "quorvel-sim: /nonexistent/loader.elf: No such file or directory\n"},
        {{text}, "quorvel-sim: " + text + ": not an ELF file (use --raw for a raw image)\n"},
        {{cut}, "quorvel-sim: " + cut + ": ELF header cut short\n"},
        {{program("outside.elf")}, "quorvel-sim: " + program("outside.elf") +
                                       ": segment at 0x84000000 (16 bytes) lies outside RAM (RAM is 0x80000000 up to "
                                       "0x84000000)\n"},
        {{"--raw", empty}, "quorvel-sim: " + empty + ": empty image\n"},
        {{"--compare", empty, program("handoff.elf")}, "quorvel-sim: " + empty + ": empty file: nothing to compare\n"},
        {{"--symbols", program("count.elf"), "--break", "nowhere", program("count.elf")},
         "quorvel-sim: " + program("count.elf") + ": no symbol nowhere\n"},
        {{"--ram", "0", program("count.elf")}, "quorvel-sim: --ram: at least 1 MiB\n"},
        {{"--budget", "lots", program("count.elf")}, "quorvel-sim: --budget: 'lots' is not a number up to 18446744073709551615\n"},
        {{"--frobnicate", program("count.elf")}, "quorvel-sim: unknown option --frobnicate (see --help)\n"},
        {{}, "quorvel-sim: no image given (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = simulate(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// After "--" every argument is the image, even one that starts with '-'; before it such a name is an
// option. The image lies in the working directory, so that its name really starts with '-'.
TEST(Command, DoubleDashEndsTheOptions) {
    const std::string dashed = "-sim-count.elf";
    std::ofstream(dashed, std::ios::binary) << slurp(program("count.elf"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;  // in the report; empty when nothing runs
        std::string err;
    };
    const Case cases[] = {
        {{"--json", "--", dashed}, 1, "\"instructions\": 6003,", ""},
        {{"--", dashed, dashed}, 2, "", "quorvel-sim: one image only (see --help)\n"},
        {{"--", "--json"}, 2, "", "quorvel-sim: --json: No such file or directory\n"},
        {{dashed}, 2, "", "quorvel-sim: unknown option " + dashed + " (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = simulate(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.out_has.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        }
    }
    std::remove(dashed.c_str());
}

TEST(Command, ShowsTheConsoleTheHandoffAndThenTheKernel) {
    // Only a0 and a3 are set here; a1 and a2 must still appear in the report with definite values.
    const Result r = simulate({"--run-kernel", "--reg", "a0=0x11", "--reg", "a3=0xffffffff", program("handoff.elf")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the report free to change.
    EXPECT_EQ(r.out.rfind("== hand-off to the kernel at 0x80060000 after 15 instructions\n"
                          "   a0 0x00000011  a1 0x05050505  a2 0x06060606  a3 0xffffffff\n"
                          "K\n"
                          "== stopped: halted at 0x80060048 (a branch to itself) (in the kernel)\n",
                          0),
              0u)
        << r.out;
}

TEST(Command, ConsoleLinesEndPlainlyAndALoaderHaltIsNoSuccess) {
    const Result r = simulate({program("uart.elf")});
    // The run ends in a halt without a kernel being started, which gives 1, whereas the halt
    // inside the kernel in the test above gives 0.
    EXPECT_EQ(r.status, 1);
    // The doubled backslashes stand for visible text: the byte 0x8a is expected as the four
    // characters \x8a, not as a raw byte.
    EXPECT_EQ(r.out.rfind("OK\n\\xe9\\x8a\\x00\\x7f\n== stopped: halted at", 0), 0u) << r.out;
}

TEST(Command, JsonCarriesTheOutcomeAndTheCounts) {
    const Result r = simulate({"--json", program("count.elf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"outcome\": \"halt\""), std::string::npos) << r.out;
    // The comma belongs to the pattern: without it a count such as 60030 would match too.
    EXPECT_NE(r.out.find("\"instructions\": 6003,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"handoff\": null"), std::string::npos) << r.out;
}

TEST(Command, CompareNamesTheFirstDifferenceAndAnIncoherentLine) {
    // At the hand-off handoff.S has set its flag word at 0x80060060 to 1, through the data cache only.
    const Result r = simulate({"--compare", program("handoff.bin"), program("handoff.elf")});
    // A difference is reported through status 1; the equal comparison below returns 0.
    EXPECT_EQ(r.status, 1);
    // The word 1 is stored big-endian as 00 00 00 01, so its first three bytes still equal the
    // zeros in the file and only the last differs: 0x60 + 3 = 0x63, which is offset 99.
    EXPECT_NE(r.out.find("differs first at offset 99 (0x80060063) of 128 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cache         line 0x80060060 of those bytes is not coherent\n"), std::string::npos) << r.out;

    // Cutting at 0x60 keeps offsets 0 to 95 and stops just before the flag word. The length of the
    // given file decides how much is compared, hence 96 bytes.
    const std::string head = temp_file("sim-head.bin", slurp(program("handoff.bin")).substr(0, 0x60));
    const Result same = simulate({"--compare", head, program("handoff.elf")});
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_NE(same.out.find("equal, 96 bytes from 0x80060000\n"), std::string::npos) << same.out;
}

TEST(Command, HelpTellsHowToUseItAndSucceeds) {
    const Result r = simulate({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: quorvel-sim [options] [--] IMAGE\n", 0), 0u);
}

TEST(PlainConsole, TurnsTheBoardsLineEndsIntoPlainOnes) {
    struct Case {
        // Whole 32-bit words, as opposed to characters: 0xFFFFFF8A below must come out as \x8a, so
        // only the low byte counts.
        std::vector<std::uint32_t> words;
        std::string shown;
    };
    // The board sends LF before CR. A CR directly after an LF is dropped, and in LF LF CR it
    // belongs to the second LF, so two line ends remain. A tab passes through unescaped.
    const Case cases[] = {
        {{'A', '\n', '\r', 'B'}, "A\nB"},
        {{'\n', '\r', '\n', '\r'}, "\n\n"},
        {{'\n', '\n', '\r'}, "\n\n"},
        {{'A', '\r', 'B'}, "A\\x0dB"},                 // a lone CR would overwrite the line
        {{0xFFFFFF8A, 0x00, '\t'}, "\\x8a\\x00\t"},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::plain_console(c.words), c.shown);
}

}  // namespace
