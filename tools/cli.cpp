#include "tools/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>

namespace cli {

namespace {

std::string system_error() { return std::strerror(errno); }

// The temporary file a signal handler must remove. Filled in while the signals are blocked, so the
// handler never sees a half-copied name.
std::array<char, 4096> g_temp_path{};
// Nonzero while g_temp_path names a temporary file this process must remove; at other times the
// array may hold a stale name.
volatile sig_atomic_t g_temp_armed = 0;

// One list serves the handlers, their mask and the blocking in open(), so a signal added here is
// covered in all three.
constexpr std::initializer_list<int> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Calls only functions allowed in a signal handler. The signal is blocked while its handler runs,
// so the raised one is delivered on return and, with the default action restored, ends the
// process.
extern "C" void remove_temp_and_reraise(int sig) {
    if (g_temp_armed) unlink(g_temp_path.data());
    signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t cleanup_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    return set;
}

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_temp_and_reraise;
    sigemptyset(&action.sa_mask);
    // Blocks the other cleanup signals too, so that one handler run is not interrupted by another.
    for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kCleanupSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the caller's shell chose to ignore (nohup, a background job) stays ignored.
        if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
}

}  // namespace

ReadResult read_file(const std::string& path, std::uint64_t max_size, std::vector<std::uint8_t>& data,
                     std::string& error) {
    data.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = system_error();
        return ReadResult::kFailed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = system_error();
        close(fd);
        return ReadResult::kFailed;
    }
    // Opening a directory for reading succeeds, so it is turned away here with the system's own
    // message.
    if (S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        close(fd);
        return ReadResult::kFailed;
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_size) {
        error = std::to_string(st.st_size) + " bytes";
        close(fd);
        return ReadResult::kTooLarge;
    }

    // A pipe or device has no size to test first: read one byte past the limit to see it is broken.
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
        std::size_t have = data.size();
        // Tested before each read, so data holds at most one chunk more than max_size. With a
        // limit of 10, a pipe that gives 11 bytes is refused on the next turn. This also catches a
        // regular file that grew after fstat.
        if (have > max_size) {
            error = "more than " + std::to_string(max_size) + " bytes";
            close(fd);
            data.clear();
            return ReadResult::kTooLarge;
        }
        data.resize(have + kChunk);
        ssize_t got = ::read(fd, data.data() + have, kChunk);
        if (got < 0 && errno == EINTR) {
            // Drops the chunk just added, whose zeros would otherwise count as file contents.
            data.resize(have);
            continue;
        }
        if (got < 0) {
            error = system_error();
            close(fd);
            data.clear();
            return ReadResult::kFailed;
        }
        data.resize(have + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    close(fd);
    return ReadResult::kOk;
}

std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t max) {
    // The largest 64-bit value has 20 digits, so longer text is refused, even if it is only
    // leading zeros.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit <= max without overflow. With max 100, "101" reaches value 10
        // and digit 1, and 10 > 99 / 10 = 9 refuses it, while "100" passes as 10 <= 10. The first
        // test keeps max - digit from wrapping.
        if (digit > max || value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> parse_size(const std::string& text, std::uint64_t max) {
    std::size_t digits = text.find_first_not_of("0123456789");
    std::string number = text.substr(0, digits);
    std::string suffix = digits == std::string::npos ? "" : text.substr(digits);
    std::uint64_t unit = 0;
    if (suffix.empty()) unit = 1;
    else if (suffix == "K" || suffix == "KiB") unit = 1024;
    else if (suffix == "M" || suffix == "MiB") unit = 1024 * 1024;
    else return std::nullopt;
    // Dividing the limit first means the product below cannot overflow or pass max: with max 3000,
    // "2K" gives 2048 and "3K" is refused. A suffix alone leaves number empty, which parse_number
    // refuses.
    auto value = parse_number(number, max / unit);
    if (!value) return std::nullopt;
    return *value * unit;
}

std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;
    // Zero divides evenly by both units, so it is kept out to read "0 bytes". 1572864 is no whole
    // number of MiB and becomes "1536 KiB".
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    // stat follows symbolic links, so a link and its target count as the same file.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

AtomicOutput::~AtomicOutput() { discard(); }

bool AtomicOutput::open(const std::string& path, std::string& error) {
    discard();
    // What the name leads to decides how it is written; a name not there yet is a new regular file.
    struct stat name {}, target {};
    if (lstat(path.c_str(), &name) != 0) return open_temp(path, error);
    if (stat(path.c_str(), &target) != 0) {
        if (errno != ENOENT) {
            error = system_error();
            return false;
        }
        std::error_code ignored;
        error = "a symbolic link to '" + std::filesystem::read_symlink(path, ignored).string() +
                "', which does not exist";
        return false;
    }
    if (S_ISDIR(target.st_mode)) {
        error = "it is a directory";
        return false;
    }
    if (!S_ISREG(target.st_mode)) return open_in_place(path, error);
    if (!S_ISLNK(name.st_mode)) return open_temp(path, error);
    // The temporary file goes beside the file the link leads to, so the rename replaces that file and
    // the link stays as it was.
    std::error_code failed;
    const std::filesystem::path resolved = std::filesystem::canonical(path, failed);
    if (failed) {
        error = failed.message();
        return false;
    }
    return open_temp(resolved.string(), error);
}

bool AtomicOutput::open_in_place(const std::string& path, std::string& error) {
    // O_TRUNC as cp opens a file it writes over; devices and FIFOs ignore it. A FIFO with no reader
    // holds the open until one comes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open it for writing: " + system_error();
        return false;
    }
    return true;
}

bool AtomicOutput::open_temp(const std::string& path, std::string& error) {
    path_ = path;
    // Beside the final name, so that the rename stays within one file system and is atomic.
    std::string templ = path + ".tmp-XXXXXX";
    if (templ.size() >= g_temp_path.size()) {
        error = "the output file's name is too long";
        return false;
    }

    install_cleanup_handlers();
    sigset_t block = cleanup_signal_set(), old;
    sigprocmask(SIG_BLOCK, &block, &old);
    std::copy(templ.begin(), templ.end(), g_temp_path.begin());
    g_temp_path[templ.size()] = '\0';
    fd_ = mkstemp(g_temp_path.data());
    int saved_errno = errno;
    if (fd_ >= 0) {
        temp_path_ = g_temp_path.data();
        g_temp_armed = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);

    if (fd_ < 0) {
        error = "cannot create a temporary file beside it: " + std::string(std::strerror(saved_errno));
        return false;
    }
    // mkstemp makes the file private; the output gets the permissions any new file would get.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) {
        error = system_error();
        discard();
        return false;
    }
    return true;
}

bool AtomicOutput::write(std::span<const std::uint8_t> bytes, std::string& error) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd_, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            // Taken before discard(), whose close and unlink may change errno.
            error = system_error();
            discard();
            return false;
        }
        // A write may take only part of the bytes, so the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

bool AtomicOutput::commit(std::string& error) {
    // A FIFO or a character device has no disk to flush to and says so (EINVAL); a block device has.
    const bool synced = fsync(fd_) == 0 || (temp_path_.empty() && errno == EINVAL);
    if (!synced || close(fd_) != 0) {
        fd_ = -1;
        error = system_error();
        discard();
        return false;
    }
    fd_ = -1;
    if (temp_path_.empty()) return true;
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error = system_error();
        discard();
        return false;
    }
    g_temp_armed = 0;
    temp_path_.clear();
    return true;
}

// Can be called repeatedly: a closed fd_ and an empty temp_path_ make it do nothing, as after
// commit().
void AtomicOutput::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_path_.empty()) {
        // Removed before the handler is told, so a signal in between still finds nothing left over.
        unlink(temp_path_.c_str());
        g_temp_armed = 0;
        temp_path_.clear();
    }
}

}  // namespace cli
