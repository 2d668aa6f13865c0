// quorvel-kernel-like: builds a large image that looks to the decoder like a MIPS kernel.
//
// The bytes are real big-endian MIPS32 code and data: every ELF32 big-endian MIPS file found under
// the directories given (the cross toolchain's target libraries, for instance), and every archive
// whose members are all such files, concatenated in the order of their paths and then cut, or
// repeated and cut, to the exact size asked for. The same files give the same image, byte for byte.
// Anything else (a host binary among the cross tools, a little-endian object, a header) is left out,
// so the image never carries x86 code that would compress differently.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "board.h"
#include "tools/cli.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "quorvel-kernel-like";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::uint64_t kDefaultSize = 16u << 20;
// No single source file is expected near this; it only bounds what one read may take.
constexpr std::uint64_t kMaxSourceFile = 1u << 30;

constexpr const char* kUsage =
    "Usage: quorvel-kernel-like [options] -o OUT -- DIR...\n"
    "\n"
    "Writes OUT, an image of real big-endian MIPS code and data for testing and benchmarking the\n"
    "loader on kernel-sized input. Under each DIR (recursively; symbolic links are not followed) it\n"
    "takes every regular file that is an ELF32 big-endian MIPS file, and every ar archive whose members\n"
    "are all such files; anything else is left out. They are concatenated in the order of their paths\n"
    "and cut, or repeated and cut, to exactly SIZE bytes. The same files give the same image.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   where to write the image (required); written under a temporary name\n"
    "                      beside it and renamed into place when complete\n"
    "      --size SIZE     the image's size in bytes, or with a K/KiB or M/MiB suffix; 1 to\n"
    "                      24772608 (0x017A0000), what the loader can take (default 16M)\n"
    "      --depfile FILE  also write a make-style list of the files used, for the build\n"
    "      --list          print each file used, with its size\n"
    "  -h, --help          print this text and exit\n"
    "      --              end of options\n"
    "\n"
    "Exit status: 0 on success, 1 if no file qualifies or a file cannot be read or written, 2 for a\n"
    "bad command line.\n";

void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

int usage_error(const std::string& message) {
    say(message + " (see --help)");
    return kExitUsage;
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// ELF identification of a 32-bit big-endian file, and machine 8 (MIPS) in the header's byte order.
bool is_mips32_be_elf(std::span<const std::uint8_t> b) {
    constexpr std::size_t kElf32HeaderSize = 52;
    return b.size() >= kElf32HeaderSize && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F' &&
           b[4] == 1 /* 32-bit */ && b[5] == 2 /* big-endian */ && b[6] == 1 /* version */ &&
           be16(&b[18]) == 8 /* EM_MIPS */;
}

// A System V (GNU) ar archive with at least one member, every member other than the symbol and
// long-name tables a big-endian MIPS ELF32 file. A damaged archive does not qualify.
bool is_mips32_be_archive(std::span<const std::uint8_t> b) {
    constexpr std::string_view kMagic = "!<arch>\n";
    constexpr std::size_t kHeader = 60;
    if (b.size() < kMagic.size() || std::string_view(reinterpret_cast<const char*>(b.data()), kMagic.size()) != kMagic) {
        return false;
    }
    std::size_t pos = kMagic.size();
    int objects = 0;
    while (pos < b.size()) {
        if (b.size() - pos < kHeader || b[pos + 58] != '`' || b[pos + 59] != '\n') return false;
        std::string_view header(reinterpret_cast<const char*>(&b[pos]), kHeader);
        std::string size_field(header.substr(48, 10));
        size_field.erase(size_field.find_last_not_of(' ') + 1);
        auto size = cli::parse_number(size_field, b.size());
        if (!size || *size > b.size() - pos - kHeader) return false;
        std::string_view name = header.substr(0, 16);
        bool table = name.starts_with("/ ") || name.starts_with("// ") || name.starts_with("/SYM64/ ");
        if (!table) {
            if (!is_mips32_be_elf(b.subspan(pos + kHeader, *size))) return false;
            ++objects;
        }
        pos += kHeader + *size + (*size & 1);  // members start on even offsets
    }
    return objects > 0;
}

struct Source {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// Make's rules: a space or '#' in a path is escaped, '$' doubled.
std::string depfile_escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output, depfile;
    std::vector<std::string> dirs;
    std::uint64_t size = kDefaultSize;
    bool list = false, options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_ended || arg.empty() || arg[0] != '-') {
            dirs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : kExitFailed;
        }
        if (arg == "--list") {
            list = true;
            continue;
        }
        std::string name = arg, value;
        std::size_t eq = arg.find('=');
        if (arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (name == "-o" || name == "--output" || name == "--size" || name == "--depfile") {
            if (i + 1 >= argc) return usage_error(name + " needs a value");
            value = argv[++i];
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
        if (name == "-o" || name == "--output") {
            output = value;
        } else if (name == "--depfile") {
            depfile = value;
        } else if (name == "--size") {
            auto n = cli::parse_size(value, board::kLoadWindow);
            if (!n || *n == 0) {
                return usage_error("--size takes a size from 1 to 24772608 bytes (or with K or M), not '" +
                                   value + "'");
            }
            size = *n;
        } else {
            return usage_error("unknown option '" + name + "'");
        }
    }
    if (output.empty()) return usage_error("no output file given: -o OUT");
    if (dirs.empty()) return usage_error("no directory given to take MIPS files from");

    // Every regular file under the directories, once each even where the directories overlap.
    std::vector<std::string> paths;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::size_t files_seen = 0;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            say(dir + ": not a directory");
            return kExitFailed;
        }
        fs::recursive_directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            struct stat st {};
            if (lstat(it->path().c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
            paths.push_back(it->path().string());
            ++files_seen;
        }
        if (ec) {
            say(dir + ": cannot list it: " + ec.message());
            return kExitFailed;
        }
    }
    std::sort(paths.begin(), paths.end());

    std::vector<Source> sources;
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        Source s{path, {}};
        std::string error;
        switch (cli::read_file(path, kMaxSourceFile, s.bytes, error)) {
        case cli::ReadResult::kOk:
            break;
        case cli::ReadResult::kFailed:
            // Skipping it would make the image depend on who builds it.
            say(path + ": cannot read it: " + error);
            return kExitFailed;
        case cli::ReadResult::kTooLarge:
            continue;  // no MIPS library comes near this size
        }
        if (!is_mips32_be_elf(s.bytes) && !is_mips32_be_archive(s.bytes)) continue;
        total += s.bytes.size();
        if (list) std::printf("%10zu %s\n", s.bytes.size(), path.c_str());
        sources.push_back(std::move(s));
    }
    if (sources.empty()) {
        say("no big-endian MIPS ELF32 file or archive of them found among " + std::to_string(files_seen) +
            " files");
        return kExitFailed;
    }

    std::vector<std::uint8_t> image;
    image.reserve(size);
    while (image.size() < size) {
        for (const Source& s : sources) {
            std::size_t take = std::min<std::uint64_t>(s.bytes.size(), size - image.size());
            image.insert(image.end(), s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(take));
            if (image.size() == size) break;
        }
    }

    std::string error;
    cli::AtomicOutput out;
    if (!out.open(output, error) || !out.write(image, error) || !out.commit(error)) {
        say(output + ": " + error);
        return kExitFailed;
    }
    if (!depfile.empty()) {
        std::string text = depfile_escape(output) + ":";
        for (const Source& s : sources) text += " \\\n  " + depfile_escape(s.path);
        text += "\n";
        cli::AtomicOutput dep;
        if (!dep.open(depfile, error) ||
            !dep.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error) ||
            !dep.commit(error)) {
            say(depfile + ": " + error);
            return kExitFailed;
        }
    }

    std::printf("%s: %s: %llu bytes from %zu MIPS files of %zu (%llu bytes of them%s)\n", kProgram,
                output.c_str(), static_cast<unsigned long long>(size), sources.size(), files_seen,
                static_cast<unsigned long long>(total),
                total > size ? ", cut" : total == size ? "" : ", repeated");
    return EXIT_SUCCESS;
}
