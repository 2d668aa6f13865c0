// What the host tools (quorvel-pack, quorvel-wrap, quorvel-kernel-like) share as command-line
// programs: reading an input whole with a size limit, writing an output so that it appears complete
// or not at all, and reading sizes from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

enum class ReadResult { kOk, kFailed, kTooLarge };

// Reads all of path into data. kFailed: it cannot be opened or read (error says why, as the system
// does). kTooLarge: it holds more than max_size bytes (error gives its size when the file has one);
// a huge file is not read whole to find that out.
[[nodiscard]] ReadResult read_file(const std::string& path, std::uint64_t max_size,
                                   std::vector<std::uint8_t>& data, std::string& error);

// A whole number in decimal, nothing else around it; nullopt for anything else or above max.
[[nodiscard]] std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t max);

// A size in bytes: decimal, optionally followed by K or KiB (1024 bytes) or M or MiB (1024 * 1024
// bytes); nullopt for anything else or above max.
[[nodiscard]] std::optional<std::uint64_t> parse_size(const std::string& text, std::uint64_t max);

// A size for people: "8 MiB" or "64 KiB" when it is a whole number of them, else "N bytes".
[[nodiscard]] std::string describe_size(std::uint64_t bytes);

// True when both paths name the same existing file (so writing one would replace the other).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// An output written to a temporary file beside its final name and renamed onto that name only by
// commit(). Until then the final name is untouched: a file already there keeps its old bytes. The
// temporary file is removed on every other way out: an error, destruction without commit(), and
// SIGINT, SIGTERM, SIGHUP or SIGPIPE, after which the signal is raised again so the exit status still
// tells of it. One AtomicOutput at a time per process.
//
// A name that exists is never replaced by anything but a regular file. A symbolic link is followed:
// the regular file it leads to is the one replaced, and a link that leads nowhere is refused. A device
// or a FIFO (/dev/null, /dev/stdout into a pipe) is opened and written as it is, as cp does, so there
// the bytes go out as they are written and a failure can leave part of them delivered. A directory is
// refused.
class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    ~AtomicOutput();

    // Creates the temporary file, or opens a device or FIFO for writing; fails early if the output
    // cannot be written.
    [[nodiscard]] bool open(const std::string& path, std::string& error);
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes, std::string& error);
    // Flushes the bytes to disk and renames the temporary file onto the final name.
    [[nodiscard]] bool commit(std::string& error);

private:
    [[nodiscard]] bool open_temp(const std::string& path, std::string& error);
    [[nodiscard]] bool open_in_place(const std::string& path, std::string& error);
    void discard();

    std::string path_;       // the regular file the temporary one is renamed onto
    std::string temp_path_;  // empty while writing in place into a device or FIFO
    int fd_ = -1;
};

}  // namespace cli
