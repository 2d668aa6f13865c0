/*
 * Frames liblzma's raw LZMA1 output with a header built here, and reads such streams back with
 * liblzma's own decoder. encode checks the options, sets up the encoder, writes the header and
 * appends the compressed chunks; the same data.size() goes to the header and to the encoder, so
 * the two agree. decode shares no state with it and learns everything from the stream's bytes.
 */
#include "tools/lzma_alone.h"

#include <lzma.h>

namespace lzma_alone {

std::vector<std::uint8_t> header(std::uint8_t properties, std::uint32_t dict_size, std::uint64_t size) {
    std::vector<std::uint8_t> h(kHeaderSize);
    h[0] = properties;
    // Shifting puts the low byte first on any host: 8 MiB, 0x00800000, becomes 00 00 80 00.
    for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<std::uint8_t>(dict_size >> (8 * i));
    for (int i = 0; i < 8; ++i) h[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return h;
}

bool encode(std::span<const std::uint8_t> data, const Options& options, std::vector<std::uint8_t>& stream,
            std::string& error) {
    // These bounds keep the properties byte at 224 or less, (4 * 5 + 4) * 9 + 8. The sum lc + lp
    // is left for lzma_raw_encoder to judge.
    if (options.lc > 8 || options.lp > 4 || options.pb > 4) {
        error = "lc must be 0..8, lp 0..4 and pb 0..4";
        return false;
    }
    lzma_options_lzma lzma{};
    // The preset fills the whole structure, so it must come before the caller's own settings; a
    // true result means failure.
    if (lzma_lzma_preset(&lzma, options.preset | (options.extreme ? LZMA_PRESET_EXTREME : 0))) {
        error = "preset must be 0..9";
        return false;
    }
    lzma.lc = options.lc;
    lzma.lp = options.lp;
    lzma.pb = options.pb;
    lzma.dict_size = options.dict_size;
    // The extended LZMA1 filter ends the data by its known size instead of always writing an end
    // marker; the marker is added only when asked for.
    lzma.ext_flags = options.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_set_ext_size(lzma, data.size());

    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    switch (lzma_raw_encoder(&s, filters)) {
    case LZMA_OK:
        break;
    case LZMA_MEM_ERROR:
        error = "not enough memory for the encoder with this dictionary size";
        return false;
    default:
        error = "liblzma refused the encoder options (dictionary size, lc + lp)";
        return false;
    }

    stream = header(properties_byte(options.lc, options.lp, options.pb), options.dict_size, data.size());
    s.next_in = data.data();
    s.avail_in = data.size();
    std::vector<std::uint8_t> chunk(1 << 16);
    lzma_ret ret;
    do {
        s.next_out = chunk.data();
        s.avail_out = chunk.size();
        ret = lzma_code(&s, LZMA_FINISH);
        // The call that returns LZMA_STREAM_END can also deliver bytes, so the chunk is appended
        // before ret is tested.
        stream.insert(stream.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
    } while (ret == LZMA_OK);
    lzma_end(&s);
    if (ret != LZMA_STREAM_END) {
        error = "liblzma failed to compress (error " + std::to_string(ret) + ")";
        return false;
    }
    return true;
}

std::optional<std::size_t> decode(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return std::nullopt;
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    // Bytes left over after the end of the data count as failure too.
    const bool whole = ret == LZMA_STREAM_END && s.avail_in == 0;
    const std::size_t produced = out.size() - s.avail_out;
    lzma_end(&s);
    if (!whole) return std::nullopt;
    return produced;
}

}  // namespace lzma_alone
