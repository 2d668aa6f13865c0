/*
 * Plays the board's registers, caches and endless stop on the host: the board functions log to
 * shared records, which the model functions script, clear and hand back. The records last from
 * call to call, so reset belongs before script_reads, whose values it would clear. The load region
 * is separate, and reset leaves it alone.
 */
#include "board.h"
#include "model.h"

#include <deque>
#include <map>

namespace {

std::vector<model::MmioAccess> g_accesses;
std::vector<model::CacheOp> g_cache_ops;
std::map<std::uint32_t, std::deque<std::uint32_t>> g_scripts;
std::uint32_t g_fallback = 0x60;

}  // namespace

namespace board {

std::uint8_t* host_load_region = nullptr;

std::uint32_t mmio_read32(std::uint32_t address) {
    std::uint32_t value = g_fallback;
    auto script = g_scripts.find(address);
    // Each load uses up one value: after a script of 1, 2 the third load gets g_fallback.
    if (script != g_scripts.end() && !script->second.empty()) {
        value = script->second.front();
        script->second.pop_front();
    }
    g_accesses.push_back({false, address, value});
    return value;
}

void mmio_write32(std::uint32_t address, std::uint32_t value) {
    g_accesses.push_back({true, address, value});
}

void cache_writeback_invalidate_d(std::uint32_t address) { g_cache_ops.push_back({0x15, address}); }
void cache_invalidate_i(std::uint32_t address) { g_cache_ops.push_back({0x10, address}); }

void spin_forever() { throw model::SpinForever{}; }

}  // namespace board

namespace model {

void reset(std::uint32_t fallback) {
    g_accesses.clear();
    g_cache_ops.clear();
    g_scripts.clear();
    g_fallback = fallback;
}

void script_reads(std::uint32_t address, std::vector<std::uint32_t> values) {
    // Replaces values still waiting for this address.
    g_scripts[address] = std::deque<std::uint32_t>(values.begin(), values.end());
}

const std::vector<MmioAccess>& accesses() { return g_accesses; }
const std::vector<CacheOp>& cache_ops() { return g_cache_ops; }

void set_load_region(std::uint8_t* region) { board::host_load_region = region; }

}  // namespace model
