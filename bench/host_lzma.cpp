// quorvel-bench-host: the loader's decoder, built for the host from the board's source, against
// liblzma's decoder on the same LZMA-alone stream in the same process. Prints output MB/s of each
// (median of several runs, the two alternating) and the ratio ours / liblzma, and writes the figures
// as a JSON fragment.

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "boot/data_area.h"
#include "lzma/lzma.h"
#include "model.h"
#include "tools/lzma_alone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// 16 MiB, or 16,777,216 bytes: the most library data that goes into the packed image.
constexpr std::size_t kKernelLikeSize = 16u << 20;
constexpr const char* kMipsLibraries = "/usr/mips-linux-gnu/lib";

// Goes to stdout when help was asked for, and to stderr with exit status 2 for an argument main
// does not accept.
void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: quorvel-bench-host [--runs N] [--json FILE] [STREAM]\n"
                 "Decodes STREAM (LZMA alone, with its size in the header) with the loader's decoder and with\n"
                 "liblzma's, N times each (default 5), and prints the median output MB/s of each and their\n"
                 "ratio. Without STREAM it packs a kernel-like image first: up to 16 MiB of the MIPS\n"
                 "libraries in %s, with lc 1, lp 2, pb 2, an 8 MiB dictionary and preset 9e.\n"
                 "--json FILE writes the figures there as a JSON fragment.\n",
                 kMipsLibraries);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "quorvel-bench-host: %s\n", why.c_str());
    std::exit(1);
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Joins the library files in path order, cuts the result to the limit and packs it, so the same
// set of files gives the same image each time.
Bytes kernel_like_stream() {
    std::vector<std::filesystem::path> files;
    // With an error code passed in, a directory that cannot be opened gives an empty loop instead
    // of an exception, and the empty list is then reported below.
    std::error_code ec;
    // Each file once: symbolic links name files that are there already.
    for (const auto& e : std::filesystem::directory_iterator(kMipsLibraries, ec))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    if (files.empty()) fail(std::string("no MIPS libraries in ") + kMipsLibraries + "; give a stream");
    // The directory iterator promises no order, and the order decides which files fit under the
    // limit.
    std::sort(files.begin(), files.end());
    Bytes image;
    for (const auto& f : files) {
        const Bytes b = read_file(f.string());
        image.insert(image.end(), b.begin(), b.end());
        // Tested after a whole file is added, so the image can overshoot: 15 MiB plus a 3 MiB file
        // makes 18, which the resize below cuts to 16. A smaller total is kept as it is.
        if (image.size() >= kKernelLikeSize) break;
    }
    image.resize(std::min(image.size(), kKernelLikeSize));
    std::fprintf(stderr, "packing a kernel-like image of %zu bytes (lc 1, lp 2, pb 2, preset 9e)...\n", image.size());
    Bytes stream;
    std::string error;
    // The message above and the usage text name the settings as fixed text; a change to the
    // defaults of Options must be carried over to both.
    if (!lzma_alone::encode(image, lzma_alone::Options{}, stream, error)) fail(error);
    return stream;
}

// Reads the 64-bit size, least significant byte first, that follows the properties byte and the
// four dictionary size bytes. s must hold at least 13 bytes, which main checks first.
std::uint64_t header_size(const Bytes& s) {
    std::uint64_t size = 0;
    // The cast comes before the shift because shifts reach 56 bits. If only s[8] is set, to 1,
    // then i is 3 and the size is 1 << 24, or 16,777,216.
    for (int i = 0; i < 8; ++i) size |= static_cast<std::uint64_t>(s[5 + i]) << (8 * i);
    return size;
}

// The decoder works on globals, so the output region and stream position are set anew for each
// run. out must already have the header's size, since only its address is handed over.
double ours(const Bytes& stream, Bytes& out) {
    const auto start = Clock::now();
    model::set_load_region(out.data());
    stream_pos = stream.data();
    stream_left = static_cast<std::uint32_t>(stream.size());
    if (lzma_read_header() != HeaderResult::kAccepted) fail("the properties byte is refused");
    if (lzma_decode() != DecodeResult::kSuccess) fail("the loader's decoder reports a data error");
    const auto end = Clock::now();
    model::set_load_region(nullptr);
    return std::chrono::duration<double>(end - start).count();
}

// Decodes in a single call, with all the input and room for all the output present. Setting up and
// ending the decoder count in the time.
double liblzma(const Bytes& stream, Bytes& out) {
    const auto start = Clock::now();
    lzma_stream s = LZMA_STREAM_INIT;
    // UINT64_MAX lifts the memory limit, so a large dictionary in the header is not refused on
    // that account.
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) fail("liblzma cannot start its decoder");
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    const std::size_t produced = out.size() - s.avail_out;
    lzma_end(&s);
    const auto end = Clock::now();
    // LZMA_OK is accepted too, because a call may fill out without yet reporting the end of the
    // stream; the byte count then decides.
    if ((ret != LZMA_STREAM_END && ret != LZMA_OK) || produced != out.size())
        fail("liblzma's decoder fails on the stream (error " + std::to_string(ret) + ")");
    return std::chrono::duration<double>(end - start).count();
}

// v must not be empty; main allows no fewer than one run. With the default five runs this is the
// third smallest time, so one slow run does not move it far.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string json_path;
    std::string stream_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            // Text that is not a number becomes 0 in atoi and is refused here, with status 1 from
            // fail.
            if (runs < 1 || runs > 1000) fail("--runs takes 1..1000");
        } else if (a == "--json" && i + 1 < argc) {
            json_path = argv[++i];
        } else if (!a.empty() && a[0] != '-' && stream_path.empty()) {
            // Only one stream is taken; a second name falls through to the usage text.
            stream_path = a;
        } else {
            usage(stderr);
            return 2;
        }
    }

    const Bytes stream = stream_path.empty() ? kernel_like_stream() : read_file(stream_path);
    // Has to come before header_size, which reads up to s[12].
    if (stream.size() < 13) fail("the stream is shorter than its 13-byte header");
    const std::uint64_t size = header_size(stream);
    // The upper bound also refuses the all-ones value that marks an unknown size. The output
    // buffers are allocated from this number, so it has to be known beforehand.
    if (size == 0 || size > 0xFFFFFFFFull) fail("the header must give the size, from 1 to 4 GiB - 1 bytes");

    Bytes a(size), b(size);
    // A first run of each, not timed: checks the outputs agree and brings everything into memory.
    ours(stream, a);
    liblzma(stream, b);
    if (a != b) fail("the loader's decoder and liblzma's disagree on the output");

    std::vector<double> t_ours, t_lib;
    // The two take turns, so a change in the machine's load falls on both alike.
    for (int r = 0; r < runs; ++r) {
        t_ours.push_back(ours(stream, a));
        t_lib.push_back(liblzma(stream, b));
    }
    const double mb = static_cast<double>(size) / 1e6;
    // Rates are in decoded megabytes of 1,000,000 bytes. Medians of 0.10 s for the loader's
    // decoder and 0.08 s for liblzma make the ratio 0.8.
    const double ours_mbs = mb / median(t_ours);
    const double lib_mbs = mb / median(t_lib);
    const double ratio = ours_mbs / lib_mbs;
    const std::string name = stream_path.empty() ? "kernel-like (packed here)" : stream_path;

    std::printf("stream %s: %zu bytes -> %llu bytes, %d runs each\n", name.c_str(), stream.size(),
                static_cast<unsigned long long>(size), runs);
    std::printf("  %-22s %9.1f MB/s\n", "loader decoder (host)", ours_mbs);
    std::printf("  %-22s %9.1f MB/s\n", "liblzma", lib_mbs);
    std::printf("  %-22s %9.3f\n", "ratio ours/liblzma", ratio);

    if (!json_path.empty()) {
        // A path may hold quotes or backslashes, which would otherwise end or alter the JSON
        // string.
        std::string escaped;
        for (char c : name) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        const std::string temp = json_path + ".tmp";
        std::FILE* f = std::fopen(temp.c_str(), "w");
        if (!f) fail("cannot write " + temp);
        std::fprintf(f,
                     "{\"host\": {\"stream\": \"%s\", \"stream_bytes\": %zu, \"image_bytes\": %llu, \"runs\": %d, "
                     "\"ours_mb_s\": %.1f, \"liblzma_mb_s\": %.1f, \"ratio\": %.3f}}\n",
                     escaped.c_str(), stream.size(), static_cast<unsigned long long>(size), runs, ours_mbs, lib_mbs,
                     ratio);
        // fclose writes out what is still buffered, so its result is tested before the rename; if
        // it fails, json_path keeps its earlier content.
        if (std::fclose(f) != 0 || std::rename(temp.c_str(), json_path.c_str()) != 0) fail("cannot write " + json_path);
    }
    return 0;
}
