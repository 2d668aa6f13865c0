// quorvel-kernel-like: builds a large image that looks to the decoder like a MIPS kernel.
//
// A kernel image is its program's loaded contents: code, then read-only data, then data. This tool
// lays out the same from real big-endian MIPS32 programs: every ELF32 big-endian MIPS executable and
// shared object found under the directories given (the cross toolchain's target libraries, for
// instance), in the order of their paths. From each it takes the sections the program loads from its
// file (allocated, of type PROGBITS), found through the section header table. The image holds first
// the code sections of every file, then the other loaded sections of every file, each file's in
// section order, cut to the exact size asked for. The same files give the same image, byte for byte.
//
// Left out: relocatable objects and archives (mostly symbol tables and relocations, which a kernel
// image does not carry), what a program does not load from its file (.bss, the section table, debug
// information), its dynamic symbol and relocation tables, and any file that is not big-endian MIPS
// (a host binary among the cross tools, a little-endian library, a header). Nothing is repeated to
// make up the size: a repeat within the decoder's dictionary compresses to almost nothing, so too
// little material is an error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "board.h"
#include "tools/cli.h"
#include "tools/elf32.h"

namespace {

namespace fs = std::filesystem;
using namespace elf32;

constexpr const char* kProgram = "quorvel-kernel-like";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::uint64_t kDefaultSize = 16u << 20;
// No MIPS program is expected near this; it only bounds what one read may take.
constexpr std::uint64_t kMaxSourceFile = 1u << 30;

// ELF32 layout: the file header and one section header, and the fields read from them.
constexpr std::size_t kElfIdentSize = 20;  // e_ident, e_type and e_machine: enough to choose a file
constexpr std::size_t kEType = 16, kEMachine = 18, kEShoff = 32, kEShentsize = 46, kEShnum = 48;
constexpr std::size_t kShType = 4, kShFlags = 8, kShOffset = 16, kShSize = 20;

constexpr const char* kUsage =
    "Usage: quorvel-kernel-like [options] -o OUT -- DIR...\n"
    "\n"
    "Writes OUT, an image laid out as a MIPS kernel is (code, then read-only data and data), from\n"
    "real big-endian MIPS programs, for testing and benchmarking the loader on kernel-sized input.\n"
    "Under each DIR (recursively; symbolic links are not followed) it takes every regular file that\n"
    "is an ELF32 big-endian MIPS executable or shared object, each once, in the order of their paths;\n"
    "relocatable objects, archives and anything else are left out. From each file it takes the\n"
    "sections the program loads from the file: allocated, of type PROGBITS (no .bss, no symbol or\n"
    "relocation tables, nothing unallocated). OUT holds the code sections of every file, then the\n"
    "other such sections of every file, each file's in section order, cut to exactly SIZE bytes.\n"
    "Nothing is repeated: if the files hold fewer than SIZE bytes of these sections, it fails. The\n"
    "same files give the same image. On success one line tells how much of OUT is code and how much\n"
    "data.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   where to write the image (required); written under a temporary name\n"
    "                      beside it and renamed into place when complete (through a symbolic\n"
    "                      link onto the file it leads to); a device or FIFO is written as cp\n"
    "                      would, never replaced; a directory is refused\n"
    "      --size SIZE     the image's size in bytes, or with a K/KiB or M/MiB suffix; 1 to\n"
    "                      24772608 (0x017A0000), what the loader can take (default 16M)\n"
    "      --depfile FILE  also write a make-style list of the files taken, for the build\n"
    "      --list          print each file taken, with the bytes of code and of data it holds\n"
    "  -h, --help          print this text and exit\n"
    "      --              end of options\n"
    "\n"
    "Options take their value as the next argument or after '=' (--size=8M).\n"
    "\n"
    "Exit status: 0 on success; 1 if no file qualifies, the files hold too little, a file taken is\n"
    "damaged, a file cannot be read or OUT cannot be written; 2 for a bad command line.\n";

void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

int usage_error(const std::string& message) {
    say(message + " (see --help)");
    return kExitUsage;
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The first bytes of an ELF32 big-endian MIPS executable or shared object: the identification,
// then e_type and e_machine in the file's byte order.
bool is_mips32_be_program(std::span<const std::uint8_t> b) {
    if (b.size() < kElfIdentSize || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' ||
        b[4] != 1 /* 32-bit */ || b[5] != 2 /* big-endian */ || b[6] != 1 /* version */ ||
        be16(&b[kEMachine]) != kEmMips) {
        return false;
    }
    std::uint16_t type = be16(&b[kEType]);
    return type == kEtExec || type == kEtDyn;
}

// Up to the first kElfIdentSize bytes of path, so that a file is chosen without reading it whole.
// False with the system's reason in error when it cannot be opened or read.
bool read_ident(const std::string& path, std::vector<std::uint8_t>& head, std::string& error) {
    head.assign(kElfIdentSize, 0);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t have = 0;
    while (have < head.size()) {
        ssize_t got = ::read(fd, head.data() + have, head.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    close(fd);
    head.resize(have);
    return true;
}

// One section the program loads from its file: where its bytes lie, and whether they are code.
struct Extent {
    std::uint32_t offset;
    std::uint32_t size;
    bool code;
};

// The allocated PROGBITS sections of an ELF32 big-endian file, in section order, each known to lie
// within the file. False with the damage in error when the header, the section table or one of
// those sections does not fit in the file. A file without a section table has none.
bool loaded_sections(std::span<const std::uint8_t> file, std::vector<Extent>& sections, std::string& error) {
    sections.clear();
    const std::uint64_t file_size = file.size();
    const std::string in_file = " of the file's " + std::to_string(file_size) + " bytes";
    if (file_size < kHeaderSize) {
        error = "its ELF header ends after " + std::to_string(file_size) + " bytes";
        return false;
    }
    const std::uint32_t shoff = be32(&file[kEShoff]);
    const std::uint16_t shentsize = be16(&file[kEShentsize]);
    std::uint64_t shnum = be16(&file[kEShnum]);
    if (shoff == 0) return true;
    if (shentsize < kSectionHeaderSize) {
        error = "its section headers are " + std::to_string(shentsize) + " bytes each, fewer than " +
                std::to_string(kSectionHeaderSize);
        return false;
    }
    if (shoff > file_size || file_size - shoff < shentsize) {
        error = "its section table at " + hex(shoff) + " lies beyond the end" + in_file;
        return false;
    }
    // e_shnum 0 with a table present: there are too many sections for it, and section 0's sh_size
    // holds the count.
    if (shnum == 0) shnum = be32(&file[shoff + kShSize]);
    if (shnum * shentsize > file_size - shoff) {
        error = "its " + std::to_string(shnum) + " section headers at " + hex(shoff) + " run past the end" +
                in_file;
        return false;
    }
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint8_t* header = &file[shoff + i * shentsize];
        const std::uint32_t type = be32(header + kShType);
        const std::uint32_t flags = be32(header + kShFlags);
        if (type != kShtProgbits || (flags & kShfAlloc) == 0) continue;
        const std::uint32_t offset = be32(header + kShOffset);
        const std::uint32_t size = be32(header + kShSize);
        if (offset > file_size || size > file_size - offset) {
            error = "its section " + std::to_string(i) + " (" + std::to_string(size) + " bytes at " + hex(offset) +
                    ") runs past the end" + in_file;
            return false;
        }
        if (size != 0) sections.push_back({offset, size, (flags & kShfExecinstr) != 0});
    }
    return true;
}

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

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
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
    if (dirs.empty()) return usage_error("no directory given to take MIPS programs from");

    // Every regular file under the directories, once each even where the directories overlap.
    std::vector<std::string> paths;
    std::set<std::pair<dev_t, ino_t>> seen;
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
        }
        if (ec) {
            say(dir + ": cannot list it: " + ec.message());
            return kExitFailed;
        }
    }
    std::sort(paths.begin(), paths.end());

    // The image's code and data parts, each kept to at most size bytes: nothing beyond is ever used.
    std::vector<std::uint8_t> code, data;
    std::uint64_t code_found = 0, data_found = 0;
    std::vector<std::string> taken;
    std::vector<std::uint8_t> bytes;
    std::vector<Extent> sections;
    for (const std::string& path : paths) {
        std::string error;
        // An unreadable file is an error: skipping it would make the image depend on who builds it.
        if (!read_ident(path, bytes, error)) {
            say(path + ": cannot read it: " + error);
            return kExitFailed;
        }
        if (!is_mips32_be_program(bytes)) continue;
        switch (cli::read_file(path, kMaxSourceFile, bytes, error)) {
        case cli::ReadResult::kOk:
            break;
        case cli::ReadResult::kFailed:
            say(path + ": cannot read it: " + error);
            return kExitFailed;
        case cli::ReadResult::kTooLarge:
            say(path + ": too large for a MIPS program: " + error);
            return kExitFailed;
        }
        if (!is_mips32_be_program(bytes)) continue;  // changed since its first bytes were read
        if (!loaded_sections(bytes, sections, error)) {
            say(path + ": damaged ELF file: " + error);
            return kExitFailed;
        }
        std::uint64_t file_code = 0, file_data = 0;
        for (const Extent& s : sections) {
            std::vector<std::uint8_t>& part = s.code ? code : data;
            (s.code ? file_code : file_data) += s.size;
            auto first = bytes.begin() + s.offset;
            std::size_t take = std::min<std::uint64_t>(s.size, size - part.size());
            part.insert(part.end(), first, first + static_cast<std::ptrdiff_t>(take));
        }
        code_found += file_code;
        data_found += file_data;
        if (list) {
            std::printf("%10llu code %10llu data  %s\n", static_cast<unsigned long long>(file_code),
                        static_cast<unsigned long long>(file_data), path.c_str());
        }
        taken.push_back(path);
    }
    const std::string among = " among " + count_of(paths.size(), "file", "files");
    if (taken.empty()) {
        say("no ELF32 big-endian MIPS executable or shared object found" + among);
        return kExitFailed;
    }
    const std::string programs =
        count_of(taken.size(), "MIPS executable or shared object", "MIPS executables and shared objects");
    if (code_found + data_found < size) {
        say("only " + std::to_string(code_found + data_found) + " bytes of code and data in " + programs + among +
            ", fewer than the " + std::to_string(size) + " asked for");
        return kExitFailed;
    }
    const std::span<const std::uint8_t> data_taken(data.data(), size - code.size());

    std::string error;
    cli::AtomicOutput out;
    if (!out.open(output, error) || !out.write(code, error) || !out.write(data_taken, error) ||
        !out.commit(error)) {
        say(output + ": " + error);
        return kExitFailed;
    }
    if (!depfile.empty()) {
        std::string text = depfile_escape(output) + ":";
        for (const std::string& path : taken) text += " \\\n  " + depfile_escape(path);
        text += "\n";
        cli::AtomicOutput dep;
        if (!dep.open(depfile, error) ||
            !dep.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error) ||
            !dep.commit(error)) {
            say(depfile + ": " + error);
            return kExitFailed;
        }
    }

    std::printf("%s: %s: %llu bytes, %zu of code and %zu of data, from %s%s (%llu bytes of code and %llu of "
                "data in them)\n",
                kProgram, output.c_str(), static_cast<unsigned long long>(size), code.size(), data_taken.size(),
                programs.c_str(), among.c_str(), static_cast<unsigned long long>(code_found),
                static_cast<unsigned long long>(data_found));
    return EXIT_SUCCESS;
}
