/*
 * Runs a program as a child process and reports how it ended, and gives tests directories, files
 * and repeatable bytes to work with. run() and start() share spawn(): run() sends the child's
 * output to files in a ScratchDir, waits, then reads them into an Outcome, while start() discards
 * the output and returns the pid at once. Both byte generators step the same recurrence from the
 * seed, so equal arguments give equal bytes.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace tool_run {

namespace {

// The pointers borrow from program and args, so both must outlive the result. The closing null
// ends the list for posix_spawn.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A file that cannot be opened gives an empty string, unlike read_file, which throws.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& out,
            const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tool gets default signal handling whatever the test runner ignores, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A child inherits its parent's blocked signals, so it is given an empty mask.
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags posix_spawn ignores the two sets stored above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv = make_argv(program, args);
    pid_t pid = -1;
    // There is no PATH search, so program must be a path. Failure comes back as the return value,
    // not in errno.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

}  // namespace

Outcome run(const std::string& program, const std::vector<std::string>& args) {
    // The captures live in a directory of their own, so they never show among a test's files.
    ScratchDir capture;
    std::string out = capture.file("stdout"), err = capture.file("stderr");
    pid_t pid = spawn(program, args, out, err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    Outcome o;
    // An ended child meets one of these two tests, so the other field keeps its default: death by
    // SIGTERM leaves exit_status at -1.
    if (WIFEXITED(status)) o.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    // Read after the child has ended and before capture's destructor deletes both files.
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

// The caller must reap the pid with waitpid.
pid_t start(const std::string& program, const std::vector<std::string>& args) {
    return spawn(program, args, "/dev/null", "/dev/null");
}

ScratchDir::ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvel-tools-XXXXXX").string();
    // mkdtemp replaces the Xs inside templ, which then holds the real name.
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a scratch directory");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::filesystem::remove_all(path_, ec);
}

std::set<std::string> ScratchDir::entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// Dropping the low 8 bits leaves a 24-bit result, because the lowest bits of such a recurrence
// repeat after very few steps.
std::uint32_t next(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}
}  // namespace

std::vector<std::uint8_t> sample_bytes(std::size_t size, std::uint32_t seed) {
    static constexpr char kWords[] = "addiu sw lw jal nop beq lui ori move jr ra sp zero ";
    std::vector<std::uint8_t> b;
    b.reserve(size);
    std::uint32_t state = seed;
    while (b.size() < size) {
        std::uint32_t r = next(state);
        if (r % 4 == 0) {
            b.push_back(static_cast<std::uint8_t>(r >> 4));
        } else {
            // kWords takes 52 bytes with its terminator, so start is 0 to 43 and the last index
            // read is 48, short of the terminator at 51. The size test in the loop cuts the final
            // run to fit.
            std::size_t start = (r >> 4) % (sizeof kWords - 8);
            for (std::size_t i = 0; i < 6 && b.size() < size; ++i) b.push_back(static_cast<std::uint8_t>(kWords[start + i]));
        }
    }
    return b;
}

std::vector<std::uint8_t> noise_bytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> b(size);
    std::uint32_t state = seed;
    for (auto& byte : b) byte = static_cast<std::uint8_t>(next(state));
    return b;
}

}  // namespace tool_run
