// A console sink that records every call lp_Print makes, in place of the UART side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SinkCall {
    std::uint32_t argument;
    const char* buffer;
    std::int32_t length;
    std::string bytes;   // the bytes as they were at the call
};

std::vector<SinkCall>& sink_calls();

// What the console would show: every call's bytes, the end-of-output marker and empty runs adding
// nothing, LF not expanded.
std::string sink_text();
