// The loader's data-area globals for host builds of the decoder (tests, fuzzing, benchmarks). On the
// board the linker script places them; here they are ordinary globals, and decoder_workspace is sized
// for the largest model, lc + lp = 12.

#include <cstdint>

#include "boot/data_area.h"

namespace {
constexpr std::uint32_t kLargestWorkspaceWords = 1846 + (768u << 12);
}  // namespace

extern "C" {
std::uint32_t stream_left;
const std::uint8_t* stream_pos;
LzmaProperties lzma_properties;
std::uint32_t image_size;
std::uint32_t load_address;
std::uint32_t decoder_workspace[kLargestWorkspaceWords];
}

static_assert(kLargestWorkspaceWords == 3147574);
