// Controls and records of the host board model, for tests only.
#pragma once

#include <cstdint>
#include <vector>

namespace model {

// One device register access, in the order the code made it.
struct MmioAccess {
    bool store;              // false: a 32-bit load
    std::uint32_t address;
    std::uint32_t value;     // the word stored, or the word the load returned
};

// What board::spin_forever throws: the code under test would now spin until reset.
struct SpinForever {};

// Forget every recorded access and cache operation, and answer loads with `fallback` from now on.
void reset(std::uint32_t fallback = 0x60);
// Loads of `address` answer from `values` in order, then with the fallback.
void script_reads(std::uint32_t address, std::vector<std::uint32_t> values);
const std::vector<MmioAccess>& accesses();

struct CacheOp {
    std::uint32_t op;        // 0x15 Hit_Writeback_Inv_D, 0x10 Hit_Invalidate_I
    std::uint32_t address;
};
const std::vector<CacheOp>& cache_ops();

void set_load_region(std::uint8_t* region);

}  // namespace model
