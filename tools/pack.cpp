// quorvel-pack: compresses a kernel image into the LZMA-alone stream the loader carries.
//
// The stream's header holds the kernel's real size: the loader decodes exactly that many bytes to the
// load address and refuses the all-ones "size unknown" that general-purpose LZMA tools write.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.h"
#include "tools/cli.h"
#include "tools/lzma_alone.h"

namespace {

constexpr const char* kProgram = "quorvel-pack";

// Exit statuses, as --help states them.
constexpr int kExitFailed = 1;
// Returned for faults in the arguments themselves, including an output that turns out to be the
// kernel file. Failures met while reading, encoding or writing return 1 instead.
constexpr int kExitUsage = 2;

// The largest sum liblzma's LZMA1 encoder takes; the format itself would allow lc 8 with lp 4.
constexpr std::uint32_t kMaxLcPlusLp = 4;
// liblzma's dictionary bounds for the LZMA1 encoder.
constexpr std::uint64_t kMinDict = 4096;
// 1073741824 + 536870912 = 1610612736 bytes, the 1536 MiB named in the help text. It is still
// below 2^32, which is what lets the parsed size be narrowed to the 32-bit dict_size without loss.
constexpr std::uint64_t kMaxDict = (1u << 30) + (1u << 29);

// The defaults, ranges and addresses are spelled out here as plain text, so a change to
// lzma_alone::Options, to the limits above or to the board's load window has to be repeated here
// by hand.
constexpr const char* kUsage =
    "Usage: quorvel-pack [options] -o OUT -- KERNEL\n"
    "\n"
    "Compresses KERNEL, the raw image the loader decodes to 0x80060000 and enters at its first byte,\n"
    "into the LZMA-alone stream the loader carries. The stream's 13-byte header holds the properties\n"
    "byte, the dictionary size and KERNEL's real size (never \"unknown\"). OUT is written under a\n"
    "temporary name beside it and renamed into place only when complete; on any failure an existing\n"
    "OUT is left as it was. A symbolic link OUT is followed: the file it leads to is the one replaced,\n"
    "and a link that leads nowhere is refused. An OUT that is a device or a FIFO (/dev/null,\n"
    "/dev/stdout) is never replaced: it is opened and written as cp would, so a failure can leave part\n"
    "of the stream delivered. A directory is refused.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   where to write the stream (required)\n"
    "      --lc N          literal context bits, 0 to 8 (default 1)\n"
    "      --lp N          literal position bits, 0 to 4 (default 2)\n"
    "      --pb N          position bits, 0 to 4 (default 2)\n"
    "                      lc + lp must not exceed 4: liblzma's encoder takes no more\n"
    "      --dict SIZE     dictionary size in bytes, or with a K/KiB or M/MiB suffix,\n"
    "                      4 KiB to 1536 MiB (default 8M)\n"
    "      --preset N      encoder effort, 0 (fastest) to 9 (strongest; the default)\n"
    "      --extreme       the slower, slightly stronger variant of the preset (the default)\n"
    "      --no-extreme    the plain preset\n"
    "  -h, --help          print this text and exit\n"
    "      --              end of options: the next argument is KERNEL, whatever its name\n"
    "\n"
    "Options take their value as the next argument or after '=' (--lc=1). KERNEL must hold 1 to\n"
    "24772608 (0x017A0000) bytes: the room between the load address and the running loader at\n"
    "0x81800000. On success one line tells the sizes, the ratio and the settings, on standard output,\n"
    "or on standard error when OUT is standard output.\n"
    "\n"
    "Exit status: 0 on success, 1 if the kernel cannot be read, is refused or the stream cannot be\n"
    "written, 2 for a bad command line.\n";

// Every message goes to stderr as one line, prefixed with the program's name.
void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

// Hands back the exit status so that main can report and return in one statement.
// parse_command_line ignores the result and returns false, which main turns into the same status.
int usage_error(const std::string& message) {
    say(message + " (see --help)");
    return kExitUsage;
}

// The options start from the defaults of lzma_alone::Options, and the command line overwrites only
// what it names. When help is set, the other fields may be empty or unchecked, so help has to be
// tested before they are used.
struct CommandLine {
    lzma_alone::Options options;
    std::string output;
    std::string kernel;
    bool help = false;
};

// Parses argv into line; on a bad command line returns false after saying why.
bool parse_command_line(int argc, char** argv, CommandLine& line) {
    // Kept apart from line.kernel because an empty argument counts as a kernel name; testing the
    // string for emptiness would let a second kernel pass unnoticed.
    bool have_kernel = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument are taken as the kernel's name, not as options. After
        // "--" everything is, so a kernel named "-x" can still be given.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            if (have_kernel) {
                usage_error("more than one kernel given: '" + line.kernel + "' and '" + arg + "'");
                return false;
            }
            line.kernel = arg;
            have_kernel = true;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Returns at once, so help works without an output or a kernel, and later arguments
            // are not looked at. A bad argument before it still fails, since arguments are handled
            // in order.
            line.help = true;
            return true;
        }

        // Split "--name=value"; "-oFILE" is the short form of "-o FILE".
        std::string name = arg, value;
        // Tells "--lc=", which gives an empty value, from "--lc", which takes its value from the
        // next argument.
        bool has_value = false;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first '=' only, so "--output=a=b" names the file "a=b".
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
            name = "-o";
            value = arg.substr(2);
            has_value = true;
        }

        auto flag = [&](bool& target, bool setting) {
            // Refuses "--extreme=1" rather than ignoring the value. When both flags are given, the
            // last one wins.
            if (has_value) {
                usage_error(name + " takes no value");
                return false;
            }
            target = setting;
            return true;
        };
        if (name == "--extreme" || name == "--no-extreme") {
            if (!flag(line.options.extreme, name == "--extreme")) return false;
            continue;
        }

        // An option that takes a value must be listed here and also get its own branch in the
        // chain below: the final else there handles whatever is left as --dict.
        bool takes_value = name == "-o" || name == "--output" || name == "--lc" || name == "--lp" ||
                           name == "--pb" || name == "--dict" || name == "--preset";
        if (!takes_value) {
            usage_error("unknown option '" + arg + "'");
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                usage_error(name + " needs a value");
                return false;
            }
            // Moves i past the value so that the loop does not read it again as an option or a
            // kernel. The value is taken as it stands, even when it begins with '-'.
            value = argv[++i];
        }

        // A small whole number within [0, max] for lc, lp, pb and the preset.
        auto small = [&](std::uint32_t& target, std::uint64_t max, const char* what) {
            // The range is checked on the 64-bit result, before the narrowing below, so a huge
            // number is refused instead of wrapping into range.
            auto n = cli::parse_number(value, max);
            if (!n) {
                usage_error(name + " takes " + what + ", a whole number from 0 to " + std::to_string(max) +
                            ", not '" + value + "'");
                return false;
            }
            target = static_cast<std::uint32_t>(*n);
            return true;
        };
        if (name == "-o" || name == "--output") {
            if (value.empty()) {
                usage_error(name + " needs a file name");
                return false;
            }
            line.output = value;
        } else if (name == "--lc") {
            if (!small(line.options.lc, 8, "the literal context bits")) return false;
        } else if (name == "--lp") {
            if (!small(line.options.lp, 4, "the literal position bits")) return false;
        } else if (name == "--pb") {
            if (!small(line.options.pb, 4, "the position bits")) return false;
        } else if (name == "--preset") {
            if (!small(line.options.preset, 9, "the encoder's effort")) return false;
        } else {
            // parse_size enforces only the upper bound, so the lower one is tested here. "8M"
            // gives 8388608 and passes; "2K" gives 2048 and is refused.
            auto dict = cli::parse_size(value, kMaxDict);
            if (!dict || *dict < kMinDict) {
                usage_error("--dict takes a size from 4 KiB to 1536 MiB (bytes, or with K or M), not '" +
                            value + "'");
                return false;
            }
            line.options.dict_size = static_cast<std::uint32_t>(*dict);
        }
    }

    if (line.output.empty()) {
        usage_error("no output file given: -o OUT");
        return false;
    }
    if (!have_kernel) {
        usage_error("no kernel given");
        return false;
    }
    // Checked after the loop because --lc and --lp may come in either order and either may keep
    // its default. "--lc 3" alone fails, as 3 plus the default lp of 2 is 5, while "--lc 4 --lp 0"
    // passes.
    if (line.options.lc + line.options.lp > kMaxLcPlusLp) {
        usage_error("lc " + std::to_string(line.options.lc) + " with lp " + std::to_string(line.options.lp) +
                    ": lc + lp must not exceed 4, liblzma's encoder takes no more");
        return false;
    }
    return true;
}

// The share as text with one decimal: 3 of 8 gives "37.5%", and a part larger than the whole gives
// more than 100%. whole must not be zero; main ensures that by refusing an empty kernel.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (!parse_command_line(argc, argv, line)) return kExitUsage;
    if (line.help) {
        std::fputs(kUsage, stdout);
        // Flushing here brings out a write error on standard output while the exit status can
        // still report it.
        return std::fflush(stdout) == 0 ? EXIT_SUCCESS : kExitFailed;
    }
    // Must come before the output is opened, since committing would replace the kernel with its
    // own stream. The files are compared, not the spellings, so another path to the kernel is
    // caught too; an output that does not exist yet passes.
    if (cli::same_file(line.output, line.kernel)) {
        return usage_error(line.output + ": that is the kernel itself; give another output file");
    }

    std::vector<std::uint8_t> kernel;
    std::string error;
    // A kernel of exactly board::kLoadWindow bytes is accepted, and one byte more is kTooLarge.
    // The message below writes the limit out as 24772608, which is 0x81800000 - 0x80060000, so it
    // has to follow any change of the window.
    switch (cli::read_file(line.kernel, board::kLoadWindow, kernel, error)) {
    case cli::ReadResult::kOk:
        break;
    case cli::ReadResult::kFailed:
        say(line.kernel + ": cannot read the kernel: " + error);
        return kExitFailed;
    case cli::ReadResult::kTooLarge:
        say(line.kernel + ": the kernel is too large (" + error +
            "; at most 24772608, 0x017A0000): decoded at 0x80060000 it would overwrite the running "
            "loader at 0x81800000");
        return kExitFailed;
    }
    if (kernel.empty()) {
        say(line.kernel + ": the kernel is empty");
        return kExitFailed;
    }

    // A stream sent down standard output must not have the summary mixed into it.
    std::FILE* summary = cli::same_file(line.output, "/dev/stdout") ? stderr : stdout;
    // The temporary file first: an output that cannot be written is found before a long compression.
    cli::AtomicOutput output;
    if (!output.open(line.output, error)) {
        say(line.output + ": " + error);
        return kExitFailed;
    }
    std::vector<std::uint8_t> stream;
    // On failure the return destroys output without a commit, which removes the temporary file and
    // leaves an existing output file as it was.
    if (!lzma_alone::encode(kernel, line.options, stream, error)) {
        say(line.kernel + ": " + error);
        return kExitFailed;
    }
    // commit runs only if the whole stream was written, so a partial stream is never renamed into
    // place.
    if (!output.write(stream, error) || !output.commit(error)) {
        say(line.output + ": " + error);
        return kExitFailed;
    }

    const lzma_alone::Options& o = line.options;
    // The stream's size includes its 13-byte header, so for a very small kernel the ratio can
    // exceed 100%.
    std::fprintf(summary, "%s: %s (%zu bytes) -> %s (%zu bytes, %s); lc %u, lp %u, pb %u, dictionary %s, preset %u%s\n",
                kProgram, line.kernel.c_str(), kernel.size(), line.output.c_str(), stream.size(),
                percent(stream.size(), kernel.size()).c_str(), o.lc, o.lp, o.pb,
                cli::describe_size(o.dict_size).c_str(), o.preset, o.extreme ? " extreme" : "");
    // The stream is in place whether or not anyone reads the summary.
    return EXIT_SUCCESS;
}
