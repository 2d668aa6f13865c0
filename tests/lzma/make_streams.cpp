// Writes the ready LZMA-alone streams that the loader's system tests boot: for each NAME, NAME.lzma
// and NAME.bin, the bytes the loader must leave at the load address (empty when it must refuse the
// stream or halt on it). Every stream is checked against the host decoder before it is written.
//
// usage: quorvel-make-test-streams OUTDIR

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lzma/craft.h"
#include "tests/lzma/run_decoder.h"
#include "tests/lzma/sample_data.h"
#include "tools/lzma_alone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kLoadWindow = 0x017A0000;

// What the boot sequence does with a stream.
enum class Boot { kRuns, kRefused, kDataError };

struct Stream {
    std::string name;
    Bytes lzma;
    Bytes image;    // what the loader leaves at the load address; empty unless it boots
    Boot boot;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "quorvel-make-test-streams: %s\n", why.c_str());
    std::exit(1);
}

Bytes encode(const Bytes& data, std::uint32_t lc, std::uint32_t lp, std::uint32_t pb, bool end_marker = false) {
    lzma_alone::Options options;
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.dict_size = 1u << 16;
    options.preset = 6;
    options.end_marker = end_marker;
    Bytes stream;
    std::string error;
    if (!lzma_alone::encode(data, options, stream, error)) fail(error);
    return stream;
}

std::uint32_t header_size(const Bytes& s) {
    return s.size() < 13 ? 0 : static_cast<std::uint32_t>(s[5] | s[6] << 8 | s[7] << 16 | static_cast<std::uint32_t>(s[8]) << 24);
}

// The boot sequence's view: a short stream, a properties byte of 225 or more and a size outside
// 1..kLoadWindow are refused; otherwise it is what the decoder makes of the stream.
void check(const Stream& s) {
    Boot got = Boot::kRuns;
    Bytes image;
    const std::uint32_t size = header_size(s.lzma);
    if (s.lzma.size() < 13 || s.lzma[0] >= 225 || size == 0 || size > kLoadWindow) {
        got = Boot::kRefused;
    } else {
        const auto d = lzma_test::run_decoder(s.lzma, size);
        if (d.result != DecodeResult::kSuccess) got = Boot::kDataError;
        // An end marker before the size ends the output early; the rest of the region is not the
        // loader's output.
        image.assign(d.region.begin(), d.region.begin() + static_cast<std::ptrdiff_t>(std::min(s.image.size(), d.region.size())));
    }
    if (got != s.boot) fail(s.name + ": the host decoder does not agree with what the stream is meant to do");
    if (got == Boot::kRuns && image != s.image) fail(s.name + ": the host decoder's output differs");
}

void write(const std::string& path, const Bytes& bytes) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) fail("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail("cannot rename " + temp + " to " + path);
}

std::vector<Stream> make_streams() {
    std::vector<Stream> out;
    const Bytes text = lzma_test::text_data(3000, 3);
    const Bytes sound = encode(text, 3, 0, 2);

    Bytes props225 = sound;
    props225[0] = 225;
    out.push_back({"props225", props225, {}, Boot::kRefused});

    {
        craft::PacketEncoder enc(8, 4, 4);
        const Bytes small = lzma_test::binary_data(400, 9);
        // Literals with matches and reps among them, laid down from the sample's own repeats.
        lzma_test::Lcg rng(17);
        std::size_t i = 0;
        while (enc.output().size() < small.size()) {
            const auto have = static_cast<std::uint32_t>(enc.output().size());
            const std::uint32_t kind = have < 4 ? 0 : rng.below(4);
            if (kind == 0 || kind == 1) enc.literal(small[i]);
            else if (kind == 2) enc.match(rng.below(have) + 1, rng.below(8) + 2);
            else enc.long_rep(rng.below(4), rng.below(6) + 2);
            i = enc.output().size();
        }
        const Bytes image = enc.output();
        out.push_back({"props224", craft::stream(224, image.size(), enc.finish()), image, Boot::kRuns});
    }

    out.push_back({"truncated", Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2)), {},
                   Boot::kDataError});
    out.push_back({"cut_header_plus4", Bytes(sound.begin(), sound.begin() + 17), {}, Boot::kDataError});

    {
        // The header promises more than the bytes before the end marker.
        const Bytes part(text.begin(), text.begin() + 1000);
        Bytes s = encode(part, 3, 0, 2, true);
        const Bytes h = lzma_alone::header(s[0], 1u << 16, 5000);
        std::copy(h.begin(), h.end(), s.begin());
        out.push_back({"end_marker_early", s, part, Boot::kRuns});
    }

    for (std::size_t n : {1, 32, 33, 64, 65}) {
        const Bytes data = lzma_test::binary_data(n, static_cast<std::uint32_t>(n));
        out.push_back({"size" + std::to_string(n), encode(data, 1, 2, 2), data, Boot::kRuns});
    }

    Bytes size0 = sound;
    const Bytes h0 = lzma_alone::header(sound[0], 1u << 16, 0);
    std::copy(h0.begin(), h0.end(), size0.begin());
    out.push_back({"size0", size0, {}, Boot::kRefused});

    Bytes over = sound;
    const Bytes hover = lzma_alone::header(sound[0], 1u << 16, kLoadWindow + 1);
    std::copy(hover.begin(), hover.end(), over.begin());
    out.push_back({"size_over", over, {}, Boot::kRefused});

    // What xz --format=lzma writes: the all-ones size and an end marker.
    Bytes unknown = encode(text, 3, 0, 2, true);
    const Bytes hunk = lzma_alone::header(unknown[0], 1u << 16, ~0ull);
    std::copy(hunk.begin(), hunk.end(), unknown.begin());
    out.push_back({"size_unknown", unknown, {}, Boot::kRefused});

    out.push_back({"short12", Bytes(sound.begin(), sound.begin() + 12), {}, Boot::kRefused});

    Bytes ff = sound;
    if (ff[13] != 0) fail("the encoder's first data byte is not 0");
    ff[13] = 0xFF;
    out.push_back({"first_byte_ff", ff, text, Boot::kRuns});

    {
        craft::PacketEncoder enc(3, 0, 2);
        for (char c : std::string("far")) enc.literal(static_cast<std::uint8_t>(c));
        enc.match(4, 2);    // one before out[0]
        out.push_back({"match_too_far", craft::stream(0x5D, 10, enc.finish()), {}, Boot::kDataError});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: quorvel-make-test-streams OUTDIR\n"
                    "Writes the loader's system-test streams into OUTDIR: NAME.lzma and NAME.bin, the bytes\n"
                    "the loader must leave at the load address (empty when it refuses or halts).\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel-make-test-streams OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const Stream& s : make_streams()) {
        check(s);
        write(dir + "/" + s.name + ".lzma", s.lzma);
        write(dir + "/" + s.name + ".bin", s.image);
    }
    return 0;
}
