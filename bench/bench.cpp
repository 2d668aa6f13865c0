// quorvel-bench: how fast the loader decodes, on the board and on the host.
//
// Board: each loader boots in the simulator, tracing off, from its first instruction to the hand-off;
// the figure is instructions per decoded byte, which is deterministic. With it: the loader's code and
// read-only data sizes, and how far below its first value the stack pointer went.
// Host: the same decoder source built for the host against liblzma's decoder on the loader's own
// stream, in this process, the two alternating; output MB/s of each (median of the runs) and the
// ratio. Timings go here and nowhere else: no test depends on them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "boot/data_area.h"
#include "lzma/lzma.h"
#include "model.h"
#include "sim/sim.h"
#include "tools/lzma_alone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The goals the figures are read against.
constexpr double kTargetGoal = 60.0;         // instructions per decoded byte, at most
constexpr double kHostGoal = 1.0;            // ours / liblzma, at least
constexpr std::uint32_t kStackGoal = 512;    // bytes below the first stack pointer, at most

// The defaults and goals quoted in this text are typed by hand: 7 runs, 60 instructions, 512 bytes
// and 1.0. They have to be changed together with runs in main and the three goal constants.
constexpr const char* kUsage =
    "Usage: quorvel-bench [--runs N] [--json FILE] [--goals LABEL] [--material LABEL=TEXT]... LABEL=PREFIX...\n"
    "\n"
    "Measures each loader that cmake/loaders.cmake built as PREFIX: PREFIX.elf, PREFIX-linked.elf and\n"
    "its stream PREFIX.work/stream.lzma.\n"
    "  board: boots PREFIX.elf in the simulator to the hand-off and reports instructions per decoded\n"
    "         byte (goal: at most 60), code and read-only data sizes, and the stack's depth (goal: at\n"
    "         most 512 bytes below its first value);\n"
    "  host:  decodes the stream N times (default 7) with the loader's decoder built for the host and\n"
    "         with liblzma's, alternating, and reports the median MB/s of each and their ratio (goal:\n"
    "         at least 1.0).\n"
    "The goals are judged for the loader --goals names (default: the first), which should be built\n"
    "around a real kernel: a synthetic image packs better and flatters the decoder, and on a small\n"
    "kernel the loader's fixed costs dominate the per-byte figure. --goals none judges no loader.\n"
    "--material LABEL=TEXT says what the loader LABEL was built around, for the table and the JSON.\n"
    "--json FILE writes every figure to FILE.\n"
    "Exit status: 0 when every loader was measured, 1 when one could not be, 2 for a bad command line.\n";

// For a measurement that cannot be made. It ends the process at once with status 1, so callers
// need no error path and rows printed earlier stay on the screen; command line mistakes return 2
// from main instead.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "quorvel-bench: %s\n", why.c_str());
    std::exit(1);
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// One loader's figures from a simulated boot, filled in by measure_board.
struct Board {
    std::uint64_t instructions = 0;
    std::uint32_t image_size = 0;
    std::uint32_t code = 0;
    std::uint32_t rodata = 0;
    std::uint32_t stack_depth = 0;
    // The divisor is not zero after a hand-off, because boot_sequence refuses an image size of 0
    // before it decodes.
    double per_byte() const { return static_cast<double>(instructions) / image_size; }
};

Board measure_board(const std::string& prefix) {
    sim::Config config;
    config.image_path = prefix + ".elf";
    // The wrapped executable names only startup and the _binary_loader_bin symbols, so image_size
    // and the section bounds used below have to come from the linked file.
    config.symbols_path = prefix + "-linked.elf";
    config.tracing = sim::Tracing::kOff;
    sim::Simulator board(config);
    const sim::Stop stop = board.run();
    // This check must come before handoff() is dereferenced below. A loader that halts with a
    // message or stops in another way has no instruction count worth reporting.
    if (stop.outcome != sim::Outcome::kHandoff) fail(prefix + ".elf does not reach the kernel: " + stop.describe());
    Board b;
    b.instructions = board.handoff()->instructions;
    // Read from the simulated memory after the run, since the loader stores the value there only
    // when it parses the stream's header.
    b.image_size = board.read_word(board.symbol("image_size"));
    // Sizes are differences of linker symbols: with _image_start at 0x81800000 and _rodata_start
    // at 0x81800A00, code would be 2560 bytes. The embedded stream is counted in neither figure.
    b.code = board.symbol("_rodata_start") - board.symbol("_image_start");
    b.rodata = board.symbol("_rodata_end") - board.symbol("_rodata_start");
    // The stack grows downward, so the depth is the initial value minus the lowest one seen. With
    // no lowest value on record the fallback is the initial one, which gives a depth of 0.
    b.stack_depth = board.symbol("_initial_sp") - board.handoff()->lowest_sp.value_or(board.symbol("_initial_sp"));
    return b;
}

// Runs the loader's decoder once over the whole stream and returns the seconds taken. The decoder
// works on globals, so two calls must not overlap, and out must already have the full decoded size
// because the decoder gets a bare pointer without a length.
double time_ours(const Bytes& stream, Bytes& out) {
    const auto start = Clock::now();
    model::set_load_region(out.data());
    // The decoder advances these two globals as it reads, so each run has to rewind them to the
    // start of the stream.
    stream_pos = stream.data();
    stream_left = static_cast<std::uint32_t>(stream.size());
    // Header first, then decode, as in boot_sequence: the decoder depends on what the header
    // reader stored. Both fall inside the timed span.
    if (lzma_read_header() != HeaderResult::kAccepted) fail("the loader's decoder refuses the properties byte");
    if (lzma_decode() != DecodeResult::kSuccess) fail("the loader's decoder reports a data error");
    const auto end = Clock::now();
    // Done after the clock has stopped, so that the global does not go on pointing into a buffer
    // the caller may free.
    model::set_load_region(nullptr);
    return std::chrono::duration<double>(end - start).count();
}

double time_liblzma(const Bytes& stream, Bytes& out) {
    const auto start = Clock::now();
    const auto produced = lzma_alone::decode(stream, out);
    const auto end = Clock::now();
    // Checked outside the timed span. Output of any other length than out.size() counts as a
    // failure, so a short decode cannot pass for a fast one.
    if (produced != out.size()) fail("liblzma's decoder fails on the stream");
    return std::chrono::duration<double>(end - start).count();
}

// Takes a copy, so sorting leaves the caller's list in run order. The list must not be empty; main
// ensures that by refusing fewer than 1 run. Seven values give the fourth smallest, while 1, 2, 3,
// 4 give (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Host {
    double ours_mb_s = 0;
    double liblzma_mb_s = 0;
    // Above 1 means the loader's decoder is the faster one.
    double ratio() const { return ours_mb_s / liblzma_mb_s; }
};

// The size is the one the simulated loader stored, so both buffers match the decoded image
// exactly.
Host measure_host(const Bytes& stream, std::uint32_t size, int runs) {
    Bytes ours(size), theirs(size);
    // One untimed run of each: the outputs must agree, and everything is in memory afterwards.
    time_ours(stream, ours);
    time_liblzma(stream, theirs);
    // Speeds are comparable only if both decoders do the same work, so a difference in the output
    // ends the run before anything is timed.
    if (ours != theirs) fail("the loader's decoder and liblzma's disagree on the output");
    std::vector<double> t_ours, t_liblzma;
    // Alternating the two inside one loop spreads a slow change in the machine's speed or load
    // over both, where two separate loops would charge it to one.
    for (int r = 0; r < runs; ++r) {
        t_ours.push_back(time_ours(stream, ours));
        t_liblzma.push_back(time_liblzma(stream, theirs));
    }
    // Decimal megabytes of decoded output, not of compressed input: 5000000 bytes with a median of
    // 0.05 s give 5 / 0.05 = 100 MB/s.
    const double mb = size / 1e6;
    return {mb / median(t_ours), mb / median(t_liblzma)};
}

// Quotes s for JSON: a quote or backslash gets a backslash in front, and control characters are
// dropped, not escaped.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text in a label would be dropped.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string json_path;
    std::string judged;
    // A vector keeps the order of the command line, which sets the order of the table and which
    // loader is judged by default.
    std::vector<std::pair<std::string, std::string>> loaders;
    // Filled independently of the loaders, so --material may come before or after the loader it
    // describes. A repeated label keeps the last text.
    std::map<std::string, std::string> materials;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // An option that lacks its value fails the i + 1 test here and in the branches below, and
        // ends up as an unexpected argument.
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            // atoi yields 0 for text that is not a number, so the lower bound refuses that too.
            if (runs < 1 || runs > 1000) {
                std::fprintf(stderr, "quorvel-bench: --runs takes 1 to 1000\n");
                return 2;
            }
        } else if (a == "--json" && i + 1 < argc) {
            json_path = argv[++i];
        } else if (a == "--goals" && i + 1 < argc) {
            judged = argv[++i];
        } else if (a == "--material" && i + 1 < argc) {
            const std::string m = argv[++i];
            const auto eq = m.find('=');
            // The label may not be empty, but the text may, and it can contain further equals
            // signs because only the first one splits.
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "quorvel-bench: --material takes LABEL=TEXT, not '%s'\n", m.c_str());
                return 2;
            }
            materials[m.substr(0, eq)] = m.substr(eq + 1);
        } else if (const auto eq = a.find('='); eq != std::string::npos && eq > 0 && a[0] != '-') {
            // Split at the first equals sign, so real=out/a=b is label real with prefix out/a=b.
            // The test for a leading dash keeps a mistyped option such as --run=3 from being taken
            // for a loader.
            loaders.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else {
            std::fprintf(stderr, "quorvel-bench: unexpected argument '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (loaders.empty()) {
        std::fprintf(stderr, "quorvel-bench: no loader to measure (see --help)\n");
        return 2;
    }
    if (judged.empty()) judged = loaders.front().first;
    auto material_of = [&](const std::string& label, const std::string& prefix) {
        const auto m = materials.find(label);
        return m == materials.end() ? prefix : m->second;
    };
    const bool judges_one = std::any_of(loaders.begin(), loaders.end(), [&](const auto& l) { return l.first == judged; });
    // Caught before any loader boots, so that a misspelt label does not cost a full measurement.
    if (!judges_one && judged != "none") {
        std::fprintf(stderr, "quorvel-bench: --goals %s names no loader (see --help)\n", judged.c_str());
        return 2;
    }

    // The goals are written out again as literals here; keep them equal to kTargetGoal, kHostGoal
    // and kStackGoal.
    std::string json = "{\n  \"goals\": {\"board_instructions_per_byte_max\": 60, \"host_ratio_min\": 1.0, "
                       "\"stack_bytes_max\": 512},\n  \"loaders\": [";
    for (const auto& [label, prefix] : loaders) std::printf("%s: %s\n", label.c_str(), material_of(label, prefix).c_str());
    std::printf("%-12s %12s %9s %7s %7s %6s %10s %10s %7s\n", "loader", "image bytes", "instr/B", "code", "rodata",
                "stack", "ours MB/s", "lzma MB/s", "ratio");
    bool first = true;
    for (const auto& [label, prefix] : loaders) {
        const std::string about = material_of(label, prefix);
        // The board comes first because its image size sets the host buffers. If any step fails
        // for one loader the program exits here, and no JSON is written for the others either.
        const Board b = measure_board(prefix);
        const Bytes stream = read_file(prefix + ".work/stream.lzma");
        const Host h = measure_host(stream, b.image_size, runs);
        std::printf("%-12s %12u %9.2f %7u %7u %6u %10.1f %10.1f %7.3f\n", label.c_str(), b.image_size, b.per_byte(),
                    b.code, b.rodata, b.stack_depth, h.ours_mb_s, h.liblzma_mb_s, h.ratio());
        const bool goals = label == judged;
        if (goals) {
            // A missed goal is only printed; it does not change the exit status.
            std::printf("%-12s goals: board %s, host %s, stack %s\n", "", verdict(b.per_byte() <= kTargetGoal),
                        verdict(h.ratio() >= kHostGoal), verdict(b.stack_depth <= kStackGoal));
        }
        // Label and material can be of any length, so they are appended to the string directly and
        // kept out of the fixed buffer below.
        json += std::string(first ? "" : ",") + "\n    {\"label\": " + json_string(label) +
                ", \"material\": " + json_string(about) + ", ";
        // Holds only the fixed template and numbers. snprintf would cut a longer entry short, not
        // overrun it, so enlarge the buffer when adding fields.
        char entry[1024];
        std::snprintf(entry, sizeof entry,
                      "\"judged\": %s, \"stream_bytes\": %zu, \"image_bytes\": %u,\n"
                      "     \"board\": {\"instructions\": %llu, \"instructions_per_byte\": %.3f, \"code_bytes\": %u, "
                      "\"rodata_bytes\": %u, \"stack_bytes\": %u},\n"
                      "     \"host\": {\"runs\": %d, \"ours_mb_s\": %.1f, \"liblzma_mb_s\": %.1f, \"ratio\": %.3f}}",
                      goals ? "true" : "false", stream.size(),
                      b.image_size,
                      static_cast<unsigned long long>(b.instructions), b.per_byte(), b.code, b.rodata, b.stack_depth,
                      runs, h.ours_mb_s, h.liblzma_mb_s, h.ratio());
        json += entry;
        first = false;
    }
    json += "\n  ]\n}\n";
    if (!judges_one) std::printf("goals: judged on no loader (--goals none)\n");

    if (!json_path.empty()) {
        // Written beside the target and renamed into place, so an earlier file of figures stays
        // whole until the new one is complete.
        const std::string temp = json_path + ".tmp";
        std::ofstream f(temp, std::ios::binary);
        f << json;
        // Closing flushes the buffered text and sets the stream's error state if that fails, so
        // the single test below covers open, write and close.
        f.close();
        if (!f || std::rename(temp.c_str(), json_path.c_str()) != 0) {
            std::remove(temp.c_str());
            fail("cannot write " + json_path);
        }
        std::printf("figures written to %s\n", json_path.c_str());
    }
    return 0;
}
