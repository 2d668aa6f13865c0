// What quorvel-pack and quorvel-wrap do with an -o that names something other than a plain file: a
// FIFO or a device is written into and stays what it was, a symbolic link leads to the file that is
// replaced, and what cannot take the bytes is refused in one line with nothing left behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using tool_run::ScratchDir;

struct Tool {
    const char* name;
    const char* program;
    std::vector<std::string> options;  // besides -o: quick settings, where the tool has any
    bool summary;                      // prints one line on success
};

const Tool kTools[] = {
    {"quorvel-pack", QUORVEL_PACK, {"--preset", "0", "--no-extreme"}, true},
    {"quorvel-wrap", QUORVEL_WRAP, {}, false},
};

std::vector<std::string> command(const Tool& tool, const std::string& output, const std::string& input) {
    std::vector<std::string> args = tool.options;
    args.insert(args.end(), {"-o", output, "--", input});
    return args;
}

const std::vector<std::uint8_t> kInput = tool_run::sample_bytes(5000, 11);

// What the tool writes for kInput into a new regular file: the bytes every other output must receive.
std::vector<std::uint8_t> reference_output(const Tool& tool) {
    ScratchDir dir;
    tool_run::write_file(dir.file("in.bin"), kInput);
    auto r = tool_run::run(tool.program, command(tool, dir.file("out"), dir.file("in.bin")));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return tool_run::read_file(dir.file("out"));
}

// Drains a FIFO on a thread of its own. The FIFO is also held open for writing until finish(), so the
// reader neither waits for the tool nor sees the end before the tool has come and gone; if the tool
// never opens the FIFO, finish() still ends the read.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : hold_(::open(path.c_str(), O_RDWR)), fd_(::open(path.c_str(), O_RDONLY)) {
        thread_ = std::thread([this] {
            std::uint8_t buffer[4096];
            for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) != 0;) {
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) break;
                bytes_.insert(bytes_.end(), buffer, buffer + got);
            }
        });
    }
    ~FifoReader() {
        if (thread_.joinable()) finish();
    }

    std::vector<std::uint8_t> finish() {
        close(hold_);
        thread_.join();
        close(fd_);
        return bytes_;
    }

private:
    int hold_, fd_;
    std::thread thread_;
    std::vector<std::uint8_t> bytes_;
};

// What every entry of the directory is, not following links, and where each link leads.
std::map<std::string, std::string> kinds(const ScratchDir& dir) {
    const std::map<fs::file_type, std::string> words = {{fs::file_type::regular, "file"},
                                                        {fs::file_type::directory, "directory"},
                                                        {fs::file_type::symlink, "link"},
                                                        {fs::file_type::fifo, "fifo"}};
    std::map<std::string, std::string> seen;
    for (const std::string& name : dir.entries()) {
        const fs::path path = dir.path() / name;
        std::string kind = words.at(fs::symlink_status(path).type());
        if (kind == "link") kind += " to " + fs::read_symlink(path).string();
        seen[name] = kind;
    }
    return seen;
}

struct OutputCase {
    const char* name;
    const char* fifo;     // a FIFO made under this name, drained by a reader during the run
    const char* file;     // a regular file made under this name, holding "old"
    const char* link_to;  // "out" made a symbolic link to this name
    bool directory;       // "out" made a directory
    const char* refusal;  // the one line after the program's name; nullptr: the bytes arrive
};

// -o is always @out. The bytes arrive in the FIFO or, when there is none, in the file.
TEST(Output, NameThatIsNoPlainFileIsWrittenThroughOrRefusedNeverReplaced) {
    const OutputCase cases[] = {
        {"RegularFile", nullptr, "out", nullptr, false, nullptr},
        {"Fifo", "out", nullptr, nullptr, false, nullptr},
        {"LinkToAFile", nullptr, "target", "target", false, nullptr},
        {"LinkToAFifo", "fifo", nullptr, "fifo", false, nullptr},
        {"DanglingLink", nullptr, nullptr, "missing", false, "@out: a symbolic link to 'missing', which does not exist"},
        {"Directory", nullptr, nullptr, nullptr, true, "@out: it is a directory"},
    };
    for (const Tool& tool : kTools) {
        const std::vector<std::uint8_t> reference = reference_output(tool);
        ASSERT_FALSE(reference.empty());
        for (const OutputCase& c : cases) {
            SCOPED_TRACE(std::string(tool.name) + " " + c.name);
            ScratchDir dir;
            tool_run::write_file(dir.file("in.bin"), kInput);
            if (c.fifo) {
                ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0644), 0) << std::strerror(errno);
            }
            if (c.file) tool_run::write_file(dir.file(c.file), {'o', 'l', 'd'});
            if (c.link_to) fs::create_symlink(c.link_to, dir.path() / "out");
            if (c.directory) fs::create_directory(dir.path() / "out");
            const auto before = kinds(dir);

            std::optional<FifoReader> reader;
            if (c.fifo) reader.emplace(dir.file(c.fifo));
            auto r = tool_run::run(tool.program, command(tool, dir.file("out"), dir.file("in.bin")));
            const std::vector<std::uint8_t> drained = reader ? reader->finish() : std::vector<std::uint8_t>{};

            EXPECT_EQ(kinds(dir), before);
            if (c.refusal) {
                std::string message = std::string(tool.name) + ": " + c.refusal + "\n";
                message.replace(message.find('@'), 1, dir.path().string() + "/");
                EXPECT_EQ(r.exit_status, 1);
                EXPECT_EQ(r.err, message);
                EXPECT_EQ(r.out, "");
                continue;
            }
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), tool.summary ? 1 : 0) << r.out;
            EXPECT_TRUE((c.fifo ? drained : tool_run::read_file(dir.file(c.file))) == reference);
        }
    }
}

// A character device is opened and written, as cp would, and is still the same device afterwards.
TEST(Output, CharacterDeviceIsWrittenIntoAndStaysADevice) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        ScratchDir dir;
        tool_run::write_file(dir.file("in.bin"), kInput);
        const std::string node = dir.file("null");
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "cannot make a character device here (mknod of c 1 3 needs root): " << std::strerror(errno);
        }
        const int probe = ::open(node.c_str(), O_WRONLY);
        if (probe < 0) GTEST_SKIP() << "the scratch directory's file system opens no devices: " << std::strerror(errno);
        close(probe);

        auto r = tool_run::run(tool.program, command(tool, node, dir.file("in.bin")));
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        struct stat st {};
        ASSERT_EQ(lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "mode " << std::oct << st.st_mode;
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.bin", "null"}));
    }
}

// -o /dev/stdout delivers the bytes down standard output; the packer's summary keeps off them. The
// output is named by /proc/self/fd/1, the link /dev/stdout leads through: a tool that replaced links
// would otherwise replace the machine's /dev/stdout, where this cannot be renamed over.
TEST(Output, StandardOutputCarriesOnlyTheBytes) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::vector<std::uint8_t> reference = reference_output(tool);
        ScratchDir dir;
        tool_run::write_file(dir.file("in.bin"), kInput);
        auto r = tool_run::run(tool.program, command(tool, "/proc/self/fd/1", dir.file("in.bin")));
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(std::vector<std::uint8_t>(r.out.begin(), r.out.end()) == reference);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), tool.summary ? 1 : 0) << r.err;
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.bin"}));
    }
}

}  // namespace
