// quorvel-pack as the build and a person run it: streams that liblzma decodes back to the kernel with
// the header the loader reads, refusals that leave nothing behind, interrupts, and --help.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tool_run.h"
#include "tools/lzma_alone.h"

namespace {

using tool_run::ScratchDir;

// Each byte is widened before its shift, so the top one cannot reach a sign bit, and at() throws
// if the stream is too short. Bytes 00 00 80 00 give 0x00800000, which is 8 MiB.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
           std::uint32_t{b.at(at + 3)} << 24;
}

// liblzma's own reader of the format, the oracle. Returns false if it refuses the stream.
bool alone_decode(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& out) {
    // The buffer must be at least as large as what the stream holds. 32 MiB is twice the largest
    // kernel decoded here, the 16 MiB kernel-like image.
    out.assign(32u << 20, 0);
    const auto produced = lzma_alone::decode(stream, out);
    // Cuts the buffer to what was decoded. After a refusal it is empty, so no stale zeros can be
    // taken for output.
    out.resize(produced.value_or(0));
    return produced.has_value();
}

// One set of options and what it must lead to, both in the stream's header and in the summary
// line.
struct RoundTrip {
    const char* name;
    std::vector<std::string> options;
    std::size_t kernel_size;
    std::uint8_t properties;  // (pb * 5 + lp) * 9 + lc, worked out by hand
    std::uint32_t dict_size;
    const char* summary_settings;
};

TEST(Pack, StreamDecodesToTheKernelAndItsHeaderHoldsTheSettings) {
    // The defaults give (2 * 5 + 2) * 9 + 1 = 109 = 0x6D, and lc 4, lp 0, pb 4 gives (4 * 5 + 0) *
    // 9 + 4 = 184. The dictionary of 65537 bytes is no power of two, so it shows that the size is
    // kept exactly and printed in bytes.
    const RoundTrip cases[] = {
        {"Defaults", {}, 70'000, 0x6D, 8u << 20, "lc 1, lp 2, pb 2, dictionary 8 MiB, preset 9 extreme"},
        {"AllZeroSmallDictFastest", {"--lc", "0", "--lp", "0", "--pb", "0", "--dict", "64K", "--preset", "0",
                                     "--no-extreme"},
         70'000, 0x00, 64u << 10, "lc 0, lp 0, pb 0, dictionary 64 KiB, preset 0"},
        {"EqualsFormAndPlainBytes", {"--lc=3", "--lp=0", "--pb=2", "--dict=65537"}, 3'000, 0x5D, 65537,
         "lc 3, lp 0, pb 2, dictionary 65537 bytes, preset 9 extreme"},
        {"WidestLiteralContext", {"--lc", "4", "--lp", "0", "--pb", "4", "--dict", "1MiB"},
         3'000, 184, 1u << 20, "lc 4, lp 0, pb 4, dictionary 1 MiB, preset 9 extreme"},
        {"OneByteKernel", {"--lp", "4", "--lc", "0", "--pb", "0"}, 1, 36, 8u << 20, "lc 0, lp 4, pb 0"},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::vector<std::uint8_t> kernel = tool_run::sample_bytes(c.kernel_size, 7);
        tool_run::write_file(dir.file("kernel.bin"), kernel);
        std::vector<std::string> args = c.options;
        // The empty strings hold the places of the two paths, filled in just below by counting
        // from the end, since the number of options before them varies.
        for (std::string a : {"-o", "", "--", ""}) args.push_back(a);
        args[args.size() - 3] = dir.file("out.lzma");
        args[args.size() - 1] = dir.file("kernel.bin");

        auto r = tool_run::run(QUORVEL_PACK, args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Also proves that no temporary file stays behind after a good run.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"kernel.bin", "out.lzma"}));
        const std::vector<std::uint8_t> stream = tool_run::read_file(dir.file("out.lzma"));
        // The header takes 13 bytes: one for the properties, four for the dictionary size, eight
        // for the kernel size. The plain indexing below relies on this check.
        ASSERT_GT(stream.size(), 13u);

        EXPECT_EQ(stream[0], c.properties);
        EXPECT_EQ(le32(stream, 1), c.dict_size);
        EXPECT_EQ(le32(stream, 5), c.kernel_size);  // the real size, low half
        EXPECT_EQ(le32(stream, 9), 0u);             // and high half

        std::vector<std::uint8_t> decoded;
        ASSERT_TRUE(alone_decode(stream, decoded));
        EXPECT_TRUE(decoded == kernel);

        // The data ends by the header's size, with no end marker: once the size is made unknown, no
        // decoder finds the end.
        std::vector<std::uint8_t> unknown_size = stream;
        // Bytes 5 to 12 are the 64-bit size, and all ones is how the format says it is unknown.
        std::fill(unknown_size.begin() + 5, unknown_size.begin() + 13, 0xFF);
        // Either outcome is fine, a refusal or different bytes; only a full decode would mean that
        // an end marker had been written. The decoder runs first, so the comparison sees its new
        // output.
        EXPECT_FALSE(alone_decode(unknown_size, decoded) && decoded == kernel);

        // One line a person reads: both sizes, the ratio and the settings.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        std::ostringstream sizes;
        sizes << "(" << kernel.size() << " bytes) -> " << dir.file("out.lzma") << " (" << stream.size() << " bytes, ";
        EXPECT_NE(r.out.find(sizes.str()), std::string::npos) << r.out;
        // Only the form of the ratio is checked, such as ", 41.7%)", not its value.
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(, [0-9]+\.[0-9]%\))"))) << r.out;
        EXPECT_NE(r.out.find(c.summary_settings), std::string::npos) << r.out;
    }
}

// The largest kernel that fits below the running loader is taken; one byte more is refused (below).
TEST(Pack, KernelFillingTheLoadWindowIsTaken) {
    ScratchDir dir;
    tool_run::write_file(dir.file("kernel.bin"), {});
    // Extending the empty file fills it with zeros without writing 24 MB. Decoded at 0x80060000,
    // 0x017A0000 bytes end exactly at 0x81800000, where the running loader starts.
    std::filesystem::resize_file(dir.file("kernel.bin"), 0x017A0000);
    // The weakest settings keep the run short; this test is about the size limit, not about
    // compression.
    auto r = tool_run::run(QUORVEL_PACK, {"--preset", "0", "--no-extreme", "-o", dir.file("out.lzma"), "--",
                                          dir.file("kernel.bin")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(le32(tool_run::read_file(dir.file("out.lzma")), 5), 0x017A0000u);
}

// The "@" form is expanded in the expected message as well, so a case can state the full path the
// packer must name.
struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "@name" stands for that file in the scratch directory
    int exit_status;
    const char* message;
};

// Every case starts with @kernel.bin (5 bytes), @empty.bin (0 bytes) and @huge.bin (0x017A0001 bytes,
// sparse) in the directory.
TEST(Pack, RefusalsSayWhyAndLeaveNoOutput) {
    // Status 1 is for a kernel or an output place that cannot be used, status 2 for a command line
    // that is refused, including an output that names the kernel. In LcPlusLpAboveFour both values
    // are valid alone, and only their sum, 5, is too large.
    const Refusal cases[] = {
        {"MissingKernel", {"-o", "@out", "--", "@none.bin"}, 1,
         "quorvel-pack: @none.bin: cannot read the kernel: No such file or directory"},
        {"DirectoryAsKernel", {"-o", "@out", "--", "@"}, 1, "cannot read the kernel: Is a directory"},
        {"EmptyKernel", {"-o", "@out", "--", "@empty.bin"}, 1, "quorvel-pack: @empty.bin: the kernel is empty"},
        {"KernelOverwritingTheLoader", {"-o", "@out", "--", "@huge.bin"}, 1,
         "quorvel-pack: @huge.bin: the kernel is too large (24772609 bytes; at most 24772608, 0x017A0000): "
         "decoded at 0x80060000 it would overwrite the running loader at 0x81800000"},
        {"LcAboveEight", {"--lc", "9", "-o", "@out", "@kernel.bin"}, 2, "--lc takes the literal context bits, a whole "
                                                                        "number from 0 to 8, not '9'"},
        {"LpAboveFour", {"--lp=5", "-o", "@out", "@kernel.bin"}, 2, "--lp takes the literal position bits"},
        {"PbAboveFour", {"--pb", "5", "-o", "@out", "@kernel.bin"}, 2, "--pb takes the position bits"},
        {"NegativeLc", {"--lc", "-1", "-o", "@out", "@kernel.bin"}, 2, "not '-1'"},
        {"LcNotANumber", {"--lc", "1x", "-o", "@out", "@kernel.bin"}, 2, "not '1x'"},
        {"LcEmpty", {"--lc=", "-o", "@out", "@kernel.bin"}, 2, "not ''"},
        {"LcPlusLpAboveFour", {"--lc", "3", "--lp", "2", "-o", "@out", "@kernel.bin"}, 2,
         "lc 3 with lp 2: lc + lp must not exceed 4"},
        {"DictBelow4K", {"--dict", "4095", "-o", "@out", "@kernel.bin"}, 2, "--dict takes a size from 4 KiB to 1536 MiB"},
        {"DictAbove1536M", {"--dict", "1537M", "-o", "@out", "@kernel.bin"}, 2, "not '1537M'"},
        {"DictHugeNumber", {"--dict", "99999999999999999999999", "-o", "@out", "@kernel.bin"}, 2, "--dict takes"},
        {"DictBadSuffix", {"--dict", "8G", "-o", "@out", "@kernel.bin"}, 2, "not '8G'"},
        {"PresetAboveNine", {"--preset", "10", "-o", "@out", "@kernel.bin"}, 2, "--preset takes the encoder's effort"},
        {"FlagWithValue", {"--extreme=yes", "-o", "@out", "@kernel.bin"}, 2, "--extreme takes no value"},
        {"ValueMissing", {"-o", "@out", "@kernel.bin", "--lc"}, 2, "--lc needs a value"},
        {"UnknownOption", {"--fast", "-o", "@out", "@kernel.bin"}, 2, "unknown option '--fast'"},
        {"NoOutput", {"--", "@kernel.bin"}, 2, "no output file given: -o OUT"},
        {"NoKernel", {"-o", "@out"}, 2, "no kernel given"},
        {"TwoKernels", {"-o", "@out", "@kernel.bin", "@empty.bin"}, 2, "more than one kernel given"},
        {"OutputIsTheKernel", {"-o", "@kernel.bin", "--", "@kernel.bin"}, 2, "that is the kernel itself"},
        {"OutputDirectoryMissing", {"-o", "@no/out", "--", "@kernel.bin"}, 1,
         "quorvel-pack: @no/out: cannot create a temporary file beside it: No such file or directory"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto expand = [&](std::string s) {
            // A lone "@" becomes the directory itself. The search begins at the front again after
            // each replacement, so the scratch path must not contain an "@".
            for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.path().string() + "/");
            return s;
        };
        tool_run::write_file(dir.file("kernel.bin"), {1, 2, 3, 4, 5});
        tool_run::write_file(dir.file("empty.bin"), {});
        tool_run::write_file(dir.file("huge.bin"), {});
        // One byte above the limit that KernelFillingTheLoadWindowIsTaken shows to be accepted.
        std::filesystem::resize_file(dir.file("huge.bin"), 0x017A0001);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a));

        auto r = tool_run::run(QUORVEL_PACK, args);
        EXPECT_EQ(r.exit_status, c.exit_status);
        EXPECT_EQ(r.out, "");
        // With a start position of 0, rfind can match only at the very beginning, so this tests
        // for a prefix.
        EXPECT_EQ(r.err.rfind("quorvel-pack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(expand(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"empty.bin", "huge.bin", "kernel.bin"}));
        // Matters most for OutputIsTheKernel, where a packer that opened its output too early
        // would have destroyed its own input.
        EXPECT_EQ(tool_run::read_file(dir.file("kernel.bin")), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    }
}

// A failed run must not cost the user the stream a good run made before: the old file stays, byte
// for byte, and nothing else appears beside it.
TEST(Pack, FailureLeavesAnExistingOutputAsItWas) {
    ScratchDir dir;
    tool_run::write_file(dir.file("out.lzma"), {'o', 'l', 'd'});
    tool_run::write_file(dir.file("empty.bin"), {});
    // Two failures of different kinds: a kernel that turns out to be empty, and an option value
    // that is refused. Their statuses differ, so only a nonzero one is asked for.
    for (std::vector<std::string> args : {std::vector<std::string>{"-o", dir.file("out.lzma"), "--", dir.file("empty.bin")},
                                          std::vector<std::string>{"--lc", "9", "-o", dir.file("out.lzma"), "--",
                                                                   dir.file("empty.bin")}}) {
        auto r = tool_run::run(QUORVEL_PACK, args);
        EXPECT_NE(r.exit_status, 0);
        EXPECT_EQ(tool_run::read_file(dir.file("out.lzma")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"empty.bin", "out.lzma"}));
    }
}

// Interrupted while it compresses, it removes its temporary file and dies of the signal, so neither
// a half-written stream nor a success status is left for the build to trust; a stream already there
// stays as it was.
TEST(Pack, InterruptLeavesNothingBehind) {
    // The two signals are paired with the two starting states: no earlier output, and one that
    // must survive.
    struct { int sig; bool existing_output; } cases[] = {{SIGINT, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        const int sig = c.sig;
        SCOPED_TRACE(sig);
        ScratchDir dir;
        // Incompressible, so that the strongest preset takes seconds: the signal lands mid-way.
        tool_run::write_file(dir.file("kernel.bin"), tool_run::noise_bytes(8u << 20, 3));
        if (c.existing_output) tool_run::write_file(dir.file("out.lzma"), {'o', 'l', 'd'});
        // Starts the packer without waiting for it, so that the signal can be sent while it works;
        // waitpid below collects it.
        pid_t pid = tool_run::start(QUORVEL_PACK, {"-o", dir.file("out.lzma"), "--", dir.file("kernel.bin")});

        bool temp_seen = false;
        // Looks for the temporary file at most 20000 times with 500 microseconds between looks, so
        // it waits at least 10 seconds before giving up.
        for (int i = 0; i < 20000 && !temp_seen; ++i) {
            for (const std::string& name : dir.entries()) temp_seen |= name.rfind("out.lzma.tmp-", 0) == 0;
            if (!temp_seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // The signal must come after the temporary file exists, or its removal would not be
        // tested.
        ASSERT_TRUE(temp_seen) << "the temporary output never appeared";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // An ordinary exit fails here, whatever its status. So does a run that finished before the
        // signal arrived, which means the test cannot pass without a real interrupt.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        if (c.existing_output) {
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"kernel.bin", "out.lzma"}));
            EXPECT_EQ(tool_run::read_file(dir.file("out.lzma")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        } else {
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"kernel.bin"}));
        }
    }
}

// --help tells the truth: every option it lists is one the packer takes.
TEST(Pack, HelpListsOnlyOptionsThatWork) {
    auto help = tool_run::run(QUORVEL_PACK, {"--help"});
    ASSERT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: quorvel-pack [options] -o OUT -- KERNEL\n", 0), 0u) << help.out;

    // A value each option that takes one accepts.
    const std::map<std::string, std::string> values = {
        {"--lc", "1"}, {"--lp", "2"}, {"--pb", "2"}, {"--dict", "64K"}, {"--preset", "0"}};
    // Matches lines indented by two spaces, with an optional short form such as "-o, " before the
    // long one. The star after the dashes lets the bare "--" match too.
    std::regex option_line(R"(\n  (?:(-[a-z]), )?\s*(--[a-z-]*))");
    std::set<std::string> listed;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option_line), end; it != end; ++it) {
        // Group 2 is the long form; the short one in group 1 is not used.
        listed.insert((*it)[2]);
    }
    // The set is compared whole, so an option added to or dropped from the help must be changed
    // here as well, along with its value in the map if it takes one.
    EXPECT_EQ(listed, (std::set<std::string>{"--output", "--lc", "--lp", "--pb", "--dict", "--preset", "--extreme",
                                             "--no-extreme", "--help", "--"}));
    for (const std::string& option : listed) {
        // --help has been run above, and the other two are part of each command line built below.
        if (option == "--help" || option == "--" || option == "--output") continue;
        SCOPED_TRACE(option);
        ScratchDir dir;
        tool_run::write_file(dir.file("kernel.bin"), tool_run::sample_bytes(100, 1));
        std::vector<std::string> args = {option};
        // Options without an entry in the map are flags and are passed bare. The values fit the
        // defaults for the rest: --lc 1 with lp 2, or --lp 2 with lc 1, adds up to 3, within the
        // limit of 4.
        if (values.count(option)) args.push_back(values.at(option));
        // Preset 0 keeps the runs short. When --preset is the option being tried, it is already
        // there with the value 0.
        if (option != "--preset") args.insert(args.end(), {"--preset", "0"});
        args.insert(args.end(), {"--output", dir.file("out.lzma"), "--", dir.file("kernel.bin")});
        auto r = tool_run::run(QUORVEL_PACK, args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
    }
}

// The build's kernel-like stream holds the kernel-like image under the packer's defaults.
TEST(Pack, KernelLikeStreamHoldsTheKernelLikeImage) {
    // Both paths are set when the test is compiled, and both files must exist before it runs;
    // nothing here creates them.
    const std::vector<std::uint8_t> image = tool_run::read_file(QUORVEL_KERNEL_LIKE_IMAGE);
    const std::vector<std::uint8_t> stream = tool_run::read_file(QUORVEL_KERNEL_LIKE_STREAM);
    ASSERT_EQ(image.size(), 16u << 20);
    ASSERT_GT(stream.size(), 13u);
    // 0x6D stands for lc 1, lp 2, pb 2, the same byte the Defaults case above expects, and the
    // dictionary is 8 MiB as it is there.
    EXPECT_EQ(stream[0], 0x6D);
    EXPECT_EQ(le32(stream, 1), 8u << 20);
    EXPECT_EQ(le32(stream, 5), 16u << 20);
    EXPECT_EQ(le32(stream, 9), 0u);
    std::vector<std::uint8_t> decoded;
    // The 16 MiB image fits in the decoder's 32 MiB buffer; a larger image would need that buffer
    // checked too.
    ASSERT_TRUE(alone_decode(stream, decoded));
    EXPECT_TRUE(decoded == image);
}

}  // namespace
