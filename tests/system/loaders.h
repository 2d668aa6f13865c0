// The loaders the system tests boot, and what a board's console shows for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace systest {

// build/tests/system/loaders/NAME.elf, NAME.bin, NAME-linked.elf
std::string loader_elf(const std::string& name);
std::string loader_bin(const std::string& name);
std::string loader_linked(const std::string& name);
std::string stream_expected(const std::string& stream);   // the bytes a test stream decodes to
std::vector<std::uint8_t> read_file(const std::string& path);

// Boot arguments and the other registers the boot monitor leaves, all told apart.
sim::Config board_config(const std::string& name, bool from_link_address = false);

// The console texts as the line carries them: every LF followed by CR.
std::string wire(const std::string& text);

extern const std::string kBanner;          // both banner lines
extern const std::string kSuccessTail;     // from "Decompressing kernel... " to the starting message
extern const std::string kRefusalTail;
extern const std::string kFailureTail;

// a0-a3, s0-s7, fp, gp, k0 and k1 as the boot monitor left them (config.gpr), a failure for each
// that is not.
void expect_boot_monitor_registers(const sim::Registers& r, const sim::Config& config);

// Every trace entry of one kind, in order.
std::vector<sim::TraceEntry> entries(const std::vector<sim::TraceEntry>& trace, sim::TraceKind kind);

}  // namespace systest
