// quorvel-wrap: wraps the raw loader image into the ELF executable the boot monitor loads.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.h"
#include "boot/elf_wrap.h"
#include "tools/cli.h"

namespace {

constexpr const char* kProgram = "quorvel-wrap";

// These two values are also spelled out at the end of kUsage, for scripts that call the tool.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The addresses and the size limit are literals here, while the code takes them from
// board/addresses.h: 0x81800000 - 0x80060000 = 0x017A0000 = 24772608. A change there has to be
// repeated in this text and in the messages.
constexpr const char* kUsage =
    "Usage: quorvel-wrap -o OUT.elf -- IMAGE.bin\n"
    "\n"
    "Wraps IMAGE.bin, the raw loader image (code, read-only data and the compressed stream, linked at\n"
    "0x81800000), into a big-endian MIPS ELF32 executable for the boot monitor: one loadable segment\n"
    "holding the image unchanged at 0x80060000 (file offset 0x1000, read and execute), entry\n"
    "0x80060000, and the symbols startup, _binary_loader_bin_start, _binary_loader_bin_end and\n"
    "_binary_loader_bin_size. OUT.elf is written under a temporary name beside it and renamed into\n"
    "place only when complete; on any failure an existing OUT.elf is left as it was. A symbolic link\n"
    "OUT.elf is followed: the file it leads to is the one replaced, and a link that leads nowhere is\n"
    "refused. An OUT.elf that is a device or a FIFO (/dev/null, /dev/stdout) is never replaced: it is\n"
    "opened and written as cp would, so a failure can leave part of the executable delivered. A\n"
    "directory is refused.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   where to write the executable (required)\n"
    "  -h, --help          print this text and exit\n"
    "      --              end of options: the next argument is IMAGE.bin, whatever its name\n"
    "\n"
    "IMAGE.bin must hold 1 to 24772608 (0x017A0000) bytes, the distance from the load address to the\n"
    "link address.\n"
    "\n"
    "Exit status: 0 on success, 1 if the image cannot be read, is refused or the executable cannot be\n"
    "written, 2 for a bad command line.\n";

void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

// Returns the status and does not exit, so main can report and leave in one return statement.
int usage_error(const std::string& message) {
    say(message + " (see --help)");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output, image_path;
    bool have_image = false, options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An empty argument and a lone dash count as the image's name, not as options. The empty
        // test must stand before arg[0] is looked at.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            // The flag is needed because an empty image name is accepted here, so image_path being
            // empty does not mean that none was given.
            if (have_image) return usage_error("more than one image given: '" + image_path + "' and '" + arg + "'");
            image_path = arg;
            have_image = true;
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            // The flush brings a write error on stdout to light, so help sent to a full disk ends
            // with status 1.
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : kExitFailed;
        } else if (arg == "-o" || arg == "--output") {
            // The next argument is taken as it stands, even if it begins with a dash. When -o is
            // repeated, the last one wins.
            if (i + 1 >= argc) return usage_error(arg + " needs a file name");
            output = argv[++i];
        } else if (arg.rfind("--output=", 0) == 0) {
            // 9 is the length of the prefix "--output=".
            output = arg.substr(9);
        } else if (arg.rfind("-o", 0) == 0) {
            // The attached form: -oout.elf gives out.elf. A bare -o never gets here, as the exact
            // match above has taken it.
            output = arg.substr(2);
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
    }
    // Also catches an empty name, as from --output= with nothing behind it.
    if (output.empty()) return usage_error("no output file given: -o OUT.elf");
    if (!have_image) return usage_error("no image given");
    // Tested before anything is read or opened, because writing the result would replace the very
    // image it is made from.
    if (cli::same_file(output, image_path)) {
        return usage_error(output + ": that is the image itself; give another output file");
    }

    std::vector<std::uint8_t> image;
    std::string error;
    // The limit is the same load window that elf_wrap_image enforces, so an oversized file is
    // refused at the reading stage.
    switch (cli::read_file(image_path, board::kLoadWindow, image, error)) {
    case cli::ReadResult::kOk:
        break;
    case cli::ReadResult::kFailed:
        say(image_path + ": cannot read the image: " + error);
        return kExitFailed;
    case cli::ReadResult::kTooLarge:
        say(image_path + ": the image is too large (" + error +
            "; at most 24772608, 0x017A0000): loaded at 0x80060000 it would overlap its own copy at "
            "0x81800000");
        return kExitFailed;
    }

    std::vector<std::uint8_t> elf;
    // With the size already limited above, the refusal left to expect here is an empty image.
    if (!elf_wrap::elf_wrap_image(image, elf, error)) {
        say(image_path + ": " + error);
        return kExitFailed;
    }
    // Opened only once the whole executable is in memory, so a refused image never touches the
    // output.
    cli::AtomicOutput out;
    // The chain stops at the first step that fails, and error then holds that step's reason.
    // Without commit the output is not complete.
    if (!out.open(output, error) || !out.write(elf, error) || !out.commit(error)) {
        say(output + ": " + error);
        return kExitFailed;
    }
    return EXIT_SUCCESS;
}
