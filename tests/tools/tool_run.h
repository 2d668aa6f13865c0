// Running the host tools as a user would, and a scratch directory per test to run them in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tool_run {

struct Outcome {
    int exit_status = -1;  // when the program exited
    int signal = 0;        // when a signal ended it
    std::string out, err;
};

// Runs program with args (no shell), stdin from /dev/null, and waits for it.
Outcome run(const std::string& program, const std::vector<std::string>& args);

// Starts program with args; its output goes to /dev/null. Returns its pid.
pid_t start(const std::string& program, const std::vector<std::string>& args);

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // The names of everything in the directory, to see that nothing was left behind.
    std::set<std::string> entries() const;

private:
    std::filesystem::path path_;
};

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);

// Deterministic bytes that compress like code: runs of a small alphabet mixed with noise.
std::vector<std::uint8_t> sample_bytes(std::size_t size, std::uint32_t seed);
// Deterministic bytes that do not compress.
std::vector<std::uint8_t> noise_bytes(std::size_t size, std::uint32_t seed);

}  // namespace tool_run
