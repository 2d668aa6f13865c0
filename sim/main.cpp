// quorvel-sim: boots a loader image on the simulated board and reports what the board would show.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sim/elf.h"
#include "sim/report.h"
#include "sim/sim.h"

namespace {

// Also the status of --help, which exits from inside parse() before a board is built.
constexpr int kExitDone = 0;       // the run ended as asked
constexpr int kExitStopped = 1;    // it stopped otherwise, or the compared bytes differ
constexpr int kExitBadInput = 2;   // bad command line or input: nothing ran

// Printed verbatim by --help. The defaults quoted in it are plain text that nothing here derives
// from the configuration, so a changed default needs this text changed as well.
constexpr const char* kUsage = R"(usage: quorvel-sim [options] [--] IMAGE

Boots IMAGE on a simulated AR7xxx/AR9xxx board, as its boot monitor would: an ELF executable has
each loadable segment put at its address and is entered at its entry; a raw image (--raw) is put at
the link address 0x81800000 and entered there. The run stops at the hand-off to the kernel (the
first fetch from 0x80060000 after the loader started), a breakpoint, a halt loop (a branch to
itself), an access outside RAM, a CPU exception, a coherence fault, a UART access other than a
32-bit THR store or LSR load, or the instruction budget. Then it prints the console (LF CR shown
as one line end), the hand-off, and a report.

Coherence model (on unless --no-coherence): a store through kseg0 leaves a word dirty in the data
cache and stale for the instruction cache; Hit_Writeback_Inv_D (CACHE 0x15) writes it back,
Hit_Invalidate_I (CACHE 0x10) after that makes it fetchable again. Fetching a word that is still
dirty or stale stops the run. What the boot monitor loads is coherent.

options:
  --symbols FILE      linked ELF whose symbols name breakpoints and addresses in the report
                      (default: IMAGE's own, when it is an ELF file)
  --break WHERE       stop before executing WHERE, an address or a symbol; may be repeated
  --run-kernel        after the hand-off, go on into the kernel until it stops (a halt loop)
  --compare FILE      at the hand-off, compare the bytes from 0x80060000 with FILE and check
                      that the cache lines over them are coherent
  --raw               IMAGE is a raw image, not an ELF file
  --raw-at ADDRESS    where a raw image is put and entered (default 0x81800000)
  --ram MIB           RAM in MiB (default 64, at most 384)
  --fill HOW          RAM before loading: zero (default), random, random:SEED, or a 32-bit word
  --reg NAME=VALUE    a register as the boot monitor leaves it (a0-a3, s0-s7, fp, gp, k0, k1, sp,
                      ra, or any other by name or number); may be repeated. By default register n
                      holds n in each byte: a0 0x04040404 ... ra 0x1f1f1f1f
  --status VALUE      coprocessor 0 Status at entry (default 0x10400000)
  --lsr V,V,...       line status register values for the first loads, in order
  --lsr-fallback V    line status register value after those (default 0x60: THRE and TEMT)
  --trace             record CP0 writes, CACHE, SYNC and EHB (default: for images up to 1 MiB)
  --no-trace          do not record them
  --no-coherence      turn the coherence model off
  --budget N          stop after at most N instructions in all (default 4000000000)
  --json              print the report as JSON, without the console text
  --help              show this and exit
  --                  end of options: the next argument is IMAGE, whatever its name

exit status: 0 the run reached the hand-off (with --run-kernel: the kernel then halted) or the
breakpoint, and the compared bytes were equal and coherent; 1 it stopped otherwise; 2 bad input.
)";

// Does not return, so callers go on without an else branch. The message goes to stderr, which
// keeps stdout for the report. std::exit does not unwind the stack: locals of main, the board
// among them, are not destroyed.
[[noreturn]] void bad_input(const std::string& message) {
    std::fprintf(stderr, "quorvel-sim: %s\n", message.c_str());
    std::exit(kExitBadInput);
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10. Exits through
// bad_input unless the whole text is a number no greater than limit.
std::uint64_t parse_number(std::string_view text, std::string_view what, std::uint64_t limit) {
    // strtoull needs a terminated string, and a view may end in mid-argument, as the pieces of an
    // --lsr list do.
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(s.c_str(), &end, 0);
    // Each test catches what the others let through: empty text converts to 0 with end at the
    // terminator, strtoull takes "-1" and wraps it to a huge value, "12k" leaves end at the k, and
    // an overflow sets errno while returning the largest value, which a limit of UINT64_MAX would
    // accept.
    if (s.empty() || s.front() == '-' || *end != '\0' || errno != 0 || value > limit) {
        bad_input(std::string(what) + ": '" + s + "' is not a number up to " + std::to_string(limit));
    }
    return value;
}
// The limit makes the narrowing lossless: 0x100000000 is refused, not cut down to 0.
std::uint32_t parse_word(std::string_view text, std::string_view what) {
    return static_cast<std::uint32_t>(parse_number(text, what, 0xFFFFFFFFull));
}

// What the command line asks for: config goes to the Simulator, while compare_path and json are
// used by main alone.
struct Options {
    sim::Config config;
    std::string compare_path;
    bool json = false;
};

// Reads the arguments from left to right. A repeated single-valued option replaces the earlier
// value, while --break adds to its lists. Returns only when an image was named and every value
// parsed.
Options parse(int argc, char** argv) {
    Options o;
    std::string image;
    // Takes i by reference and moves it on, so the loop does not read the value as an argument of
    // its own. The value is taken whatever it looks like: "--symbols --raw" names a file called
    // --raw.
    auto value = [&](int& i, const char* option) -> std::string_view {
        if (i + 1 >= argc) bad_input(std::string(option) + " needs a value");
        return argv[++i];
    };
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // After "--" every argument is the image, whatever its name.
        if (options_ended || !arg.starts_with("-") || arg == "-") {
            // An empty image means none was named yet, so a second name is refused instead of
            // replacing the first.
            if (!image.empty()) bad_input("one image only (see --help)");
            image = arg;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(kExitDone);
        } else if (arg == "--symbols") {
            o.config.symbols_path = value(i, "--symbols");
        } else if (arg == "--break") {
            const std::string_view where = value(i, "--break");
            // The first character decides: "0x80060000" is an address, while anything not starting
            // with a digit is kept as a symbol name. The cast is needed because isdigit is
            // undefined for negative char values.
            if (!where.empty() && std::isdigit(static_cast<unsigned char>(where.front()))) {
                o.config.breakpoints.push_back(parse_word(where, "--break"));
            } else {
                o.config.breakpoint_symbols.emplace_back(where);
            }
        } else if (arg == "--run-kernel") {
            o.config.run_kernel = true;
        } else if (arg == "--compare") {
            o.compare_path = value(i, "--compare");
        } else if (arg == "--raw") {
            o.config.image_kind = sim::ImageKind::kRaw;
        } else if (arg == "--raw-at") {
            // Sets the address only; the image is still taken as an ELF file unless --raw is given
            // too.
            o.config.raw_address = parse_word(value(i, "--raw-at"), "--raw-at");
        } else if (arg == "--ram") {
            // The limit is in MiB like the argument, so the shift back to bytes below fits 32
            // bits: 64 becomes 67108864.
            const std::uint64_t mib = parse_number(value(i, "--ram"), "--ram", sim::kMaxRamBytes >> 20);
            if (mib == 0) bad_input("--ram: at least 1 MiB");
            o.config.ram_bytes = static_cast<std::uint32_t>(mib << 20);
        } else if (arg == "--fill") {
            const std::string_view how = value(i, "--fill");
            if (how == "zero") {
                o.config.fill = sim::Fill::kZero;
            } else if (how == "random") {
                o.config.fill = sim::Fill::kRandom;
                // Plain "random" uses the fixed seed 1, the same as "random:1", so it does not
                // differ from run to run by its seed.
                o.config.fill_value = 1;
            } else if (how.starts_with("random:")) {
                o.config.fill = sim::Fill::kRandom;
                o.config.fill_value = parse_word(how.substr(7), "--fill random:SEED");
            } else {
                o.config.fill = sim::Fill::kPattern;
                o.config.fill_value = parse_word(how, "--fill");
            }
        } else if (arg == "--reg") {
            const std::string_view setting = value(i, "--reg");
            const std::size_t eq = setting.find('=');
            if (eq == std::string_view::npos) bad_input("--reg: give NAME=VALUE, not '" + std::string(setting) + "'");
            const auto n = sim::gpr_number(setting.substr(0, eq));
            // Register 0 is hardwired to zero on MIPS, so a value for it is refused along with
            // unknown names.
            if (!n || *n == 0) bad_input("--reg: no settable register '" + std::string(setting.substr(0, eq)) + "'");
            o.config.gpr[*n] = parse_word(setting.substr(eq + 1), "--reg");
        } else if (arg == "--status") {
            o.config.status = parse_word(value(i, "--status"), "--status");
        } else if (arg == "--lsr") {
            std::string_view list = value(i, "--lsr");
            // A list replaces whatever script was there, including that of an earlier --lsr.
            o.config.lsr_script.clear();
            // For "0x00,0x60" the first round stores 0 and leaves "0x60"; the second finds no
            // comma, stores 0x60 and empties the list. An empty piece between two commas is
            // refused by parse_number, but a trailing comma just ends the loop.
            while (!list.empty()) {
                const std::size_t comma = list.find(',');
                o.config.lsr_script.push_back(parse_word(list.substr(0, comma), "--lsr"));
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        } else if (arg == "--lsr-fallback") {
            o.config.lsr_fallback = parse_word(value(i, "--lsr-fallback"), "--lsr-fallback");
        } else if (arg == "--trace") {
            // Of --trace and --no-trace the last one given wins; with neither, the configuration
            // keeps its initial setting.
            o.config.tracing = sim::Tracing::kOn;
        } else if (arg == "--no-trace") {
            o.config.tracing = sim::Tracing::kOff;
        } else if (arg == "--no-coherence") {
            o.config.coherence = false;
        } else if (arg == "--budget") {
            o.config.budget = parse_number(value(i, "--budget"), "--budget", UINT64_MAX);
        } else if (arg == "--json") {
            o.json = true;
        } else {
            bad_input("unknown option " + std::string(arg) + " (see --help)");
        }
    }
    // Can be tested only after the loop, since the image may stand before, between or after the
    // options.
    if (image.empty()) bad_input("no image given (see --help)");
    o.config.image_path = image;
    // An executable names its own places well enough when no linked ELF is given.
    if (o.config.symbols_path.empty() && o.config.image_kind == sim::ImageKind::kElf) o.config.symbols_path = image;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    // The hand-off always stops the run once, so that --compare sees the kernel as it was entered.
    const bool run_kernel = options.config.run_kernel;
    // Must be cleared before the Simulator is built from this configuration; the local run_kernel
    // keeps what the user asked for.
    options.config.run_kernel = false;
    try {
        sim::Simulator board(options.config);
        sim::ReportExtras extras;
        extras.compare_path = options.compare_path;
        std::vector<std::uint8_t> expected;
        if (!options.compare_path.empty()) {
            // Read before the run, so that an unusable file is reported at once and not after
            // billions of instructions.
            expected = sim::read_file(options.compare_path);
            // No bytes would compare equal to anything: that is a mistake in the command, not a result.
            if (expected.empty()) bad_input(options.compare_path + ": empty file: nothing to compare");
        }
        // Fills the comparison fields of extras, or leaves them unset without --compare, which the
        // exit status below counts as a pass.
        auto compare = [&] {
            if (options.compare_path.empty()) return;
            extras.comparison = board.compare(sim::kLoadAddress, expected);
            // Limits the coherence check to RAM when the file reaches past its end. The mask turns
            // the kseg0 address into a physical one: with 1 MiB of RAM and a load address of
            // 0x80060000, at most 1048576 - 393216 = 655360 bytes are covered. RAM is at least 1
            // MiB, so the subtraction cannot wrap there.
            const auto covered = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(expected.size(), options.config.ram_bytes - (sim::kLoadAddress & 0x1FFFFFFF)));
            extras.incoherent_line = board.first_incoherent_line(sim::kLoadAddress, covered);
        };

        const auto started = std::chrono::steady_clock::now();
        sim::Stop stop = board.run();
        if (stop.outcome == sim::Outcome::kHandoff) {
            // Has to come before the second run(), in which the kernel may change its own memory.
            compare();
            if (run_kernel) stop = board.run();
        } else {
            compare();
        }
        // Covers the comparison as well as both runs, but not loading the image or writing the
        // report.
        extras.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        const std::string report = options.json ? sim::json_report(board, stop, extras)
                                                : sim::text_report(board, stop, extras);
        // Written by length, so a zero byte in the report would not cut it short.
        std::fwrite(report.data(), 1, report.size(), stdout);

        // After a second run, stop tells how the kernel ended, so the hand-off itself is asked of
        // the board. A halt counts only inside the kernel.
        const bool reached = run_kernel ? (board.handoff() && stop.outcome == sim::Outcome::kHalt && stop.in_kernel)
                                        : stop.outcome == sim::Outcome::kHandoff;
        const bool compared_well = !extras.comparison || (extras.comparison->equal && !extras.incoherent_line);
        // A breakpoint counts as success even with --run-kernel, but a failed comparison still
        // gives status 1.
        return (reached || stop.outcome == sim::Outcome::kBreakpoint) && compared_well ? kExitDone : kExitStopped;
    } catch (const sim::Error& e) {
        // A sim::Error from anywhere in the block, be it building the board, running it or
        // composing the report, ends with status 2.
        bad_input(e.what());
    }
}
