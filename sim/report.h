// What quorvel-sim prints after a run: plain text for people, JSON for scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/sim.h"

namespace sim {

struct ReportExtras {
    // --compare: the bytes from the load address against a file, checked at the hand-off (or at the
    // stop, if there was none), with the coherence of the lines those bytes cover.
    std::string compare_path;
    std::optional<Comparison> comparison;
    std::optional<std::uint32_t> incoherent_line;
    double seconds = 0;   // host time spent running
};

// The console as a terminal should show it: the board's LF CR becomes LF; other control bytes and
// bytes above 0x7E are shown as \xNN.
std::string plain_console(std::span<const std::uint32_t> thr_words);

std::string text_report(const Simulator& sim, const Stop& stop, const ReportExtras& extras);
std::string json_report(const Simulator& sim, const Stop& stop, const ReportExtras& extras);

}  // namespace sim
