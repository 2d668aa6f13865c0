/*
 * Turns a loader's name into the files built for it and a board configuration that boots it, and
 * holds the console text a boot is compared with. A test takes board_config, adds its own
 * settings, runs the simulator, then compares the console with wire of kBanner plus one tail.
 * expect_boot_monitor_registers needs the configuration the board was started with, as the
 * expected values come from there.
 */
#include "loaders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace systest {

std::string loader_elf(const std::string& name) { return std::string(QUORVEL_SYS_DIR) + "/" + name + ".elf"; }
std::string loader_bin(const std::string& name) { return std::string(QUORVEL_SYS_DIR) + "/" + name + ".bin"; }
std::string loader_linked(const std::string& name) {
    return std::string(QUORVEL_SYS_DIR) + "/" + name + "-linked.elf";
}
std::string stream_expected(const std::string& stream) {
    return std::string(QUORVEL_STREAM_DIR) + "/" + stream + ".bin";
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file throws, so it is not mistaken for an empty one.
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sim::Config board_config(const std::string& name, bool from_link_address) {
    sim::Config c;
    if (from_link_address) {
        c.image_path = loader_bin(name);
        c.image_kind = sim::ImageKind::kRaw;
        c.raw_address = sim::kLinkAddress;
    } else {
        c.image_path = loader_elf(name);
    }
    // Symbols come from the linked executable in both cases, since a raw image carries none.
    c.symbols_path = loader_linked(name);
    c.gpr[sim::kA0] = 0x00000000;
    c.gpr[sim::kA1] = 0xFFFFFFFF;
    c.gpr[sim::kA2] = 0x8F00A5C3;
    c.gpr[sim::kA3] = 0x12345678;
    return c;
}

std::string wire(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += '\r';
    }
    return out;
}

const std::string kBanner =
    "\n\nQuorvel kernel loader for AR7XXX/AR9XXX\n"
    "Copyright (C) 2026 The Quorvel developers. All rights reserved.\n";
const std::string kSuccessTail = "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n";
const std::string kRefusalTail = "Incorrect LZMA stream properties!\n\nSystem halted!\n";
const std::string kFailureTail = "Decompressing kernel... failed, data error!\n\nSystem halted!\n";

void expect_boot_monitor_registers(const sim::Registers& r, const sim::Config& config) {
    // sp and ra are left out: they change during start-up, and the tests check those two
    // separately.
    for (unsigned n : {sim::kA0, sim::kA1, sim::kA2, sim::kA3, sim::kS0, sim::kS1, sim::kS2, sim::kS3,
                       sim::kS4, sim::kS5, sim::kS6, sim::kS7, sim::kFp, sim::kGp, sim::kK0, sim::kK1}) {
        EXPECT_EQ(r.gpr[n], config.gpr[n]) << sim::gpr_name(n);
    }
}

std::vector<sim::TraceEntry> entries(const std::vector<sim::TraceEntry>& trace, sim::TraceKind kind) {
    std::vector<sim::TraceEntry> out;
    for (const sim::TraceEntry& e : trace) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

}  // namespace systest
