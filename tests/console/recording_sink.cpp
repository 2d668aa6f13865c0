/*
 * Stands in for console_write by appending each call to one function-local static list, which
 * sink_text joins; entries stay until a caller clears the list through sink_calls.
 */
#include "recording_sink.h"

#include "console/console.h"

std::vector<SinkCall>& sink_calls() {
    static std::vector<SinkCall> calls;
    return calls;
}

std::string sink_text() {
    std::string text;
    for (const SinkCall& call : sink_calls()) {
        if (call.length == 1 && call.bytes[0] == '\0') continue;
        text += call.bytes;
    }
    return text;
}

std::int32_t console_write(std::uint32_t argument, const char* buffer, std::int32_t length) {
    sink_calls().push_back({argument, buffer, length, length > 0 ? std::string(buffer, buffer + length) : std::string()});
    return 0;
}
