/* Link layout of the loader image, at its link address. The image is code, read-only data and the
 * compressed stream, in that order and nothing behind; the data area, the stack and the decoder's
 * workspace lie behind the image and take no room in it. Everything the loader addresses is reached by
 * these absolute link addresses: there is no global pointer.
 *
 * The build generates stream-info.ld beside each loader it links, defining:
 *   _stream_props       the stream's properties byte (255 when the stream has none)
 *   _known_image_size   the kernel's size when the build packed it itself, else 0
 *   _ram_size           bytes of RAM the board has from physical 0
 */

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)
EXTERN(startup)

LOAD_ADDRESS = 0x80060000;   /* where the boot monitor puts us, and where the kernel goes */
LINK_ADDRESS = 0x81800000;
STACK_SIZE = 8K;

INCLUDE stream-info.ld

SECTIONS
{
    . = LINK_ADDRESS;
    _image_start = .;

    /* startup first: the boot monitor enters at the image's first byte. The assembler rounds every
     * section to 16 bytes; the code asks for 4, and SUBALIGN gives it just that, so nothing but what
     * the code asked for lies between the pieces. */
    .text : SUBALIGN(4) {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }

    /* Read-only data directly behind the code. The end-of-output marker, the empty string padded to a
     * word, opens it; every message is a 4-byte-aligned array of its own. */
    .rodata ALIGN(4) : SUBALIGN(4) {
        _rodata_start = .;
        KEEP(*(.rodata.end_marker))
        *(.rodata .rodata.*)
        _rodata_end = .;
    }

    /* The stream byte for byte, to the image's last byte; boot_main derives its length from these. */
    .stream ALIGN(4) : {
        _stream_start = .;
        KEEP(*(.stream))
        _stream_end = .;
    }
    _image_end = .;

    /* Eight words, in the order the code declares them (boot/data_area.h). Rounded up to a cache line:
     * start-up's copy then moves whole lines and ends exactly there, and the stack top is 16-aligned. */
    .data_area (NOLOAD) : ALIGN(32) {
        _data_area_start = .;
        stream_left = .;      . += 4;
        stream_pos = .;       . += 4;
        lzma_properties = .;  . += 16;   /* lc, lp, pb, workspace address */
        image_size = .;       . += 4;
        load_address = .;     . += 4;
        _data_area_end = .;
    }

    /* The stack grows down from its top; start-up leaves 16 bytes above the first stack pointer. */
    .stack (NOLOAD) : {
        . += STACK_SIZE;
        _stack_top = .;
    }
    _initial_sp = _stack_top - 16;

    /* The probability words start at the stack's top; how many depends on lc + lp. */
    decoder_workspace = _stack_top;
    _workspace_words = _stream_props < 225
        ? 1846 + (768 << ((_stream_props % 9) + ((_stream_props / 9) % 5)))
        : 0;
    _workspace_end = decoder_workspace + 4 * _workspace_words;

    /* Writable or gp-relative data, constructors and unwind tables have no place in this image: every
     * global lives in the data area above. The sections are kept here only so the assertions below can
     * see them empty. */
    .forbidden (NOLOAD) : {
        _forbidden_start = .;
        *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* .scommon COMMON)
        *(.got .got.* .init_array .init_array.* .ctors .ctors.* .fini_array .dtors)
        *(.eh_frame .eh_frame_hdr .gcc_except_table)
        _forbidden_end = .;
    }

    /* Assembler and compiler bookkeeping that the board never reads: object attributes, register
     * usage notes and the like. Listed one by one so that anything else is an error (orphan sections
     * are refused at link time). */
    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.gnu.attributes) *(.MIPS.abiflags) *(.MIPS.options)
        *(.reginfo) *(.pdr) *(.mdebug.*) *(.gnu.build.attributes)
    }
}

ASSERT(startup == LINK_ADDRESS, "startup must be the first instruction of the image")
ASSERT(end_of_output_marker == _rodata_start, "the end-of-output marker must open the read-only data")
ASSERT(_forbidden_end == _forbidden_start,
       "writable, gp-relative or constructor data: every global must live in the data area")
ASSERT((_data_area_start - _image_start) % 32 == 0,
       "start-up copies whole cache lines: the data area must start on a line boundary")
ASSERT(_data_area_start - LINK_ADDRESS <= LINK_ADDRESS - LOAD_ADDRESS,
       "loader image too large: its copy at the link address would overlap the image at the load address")
ASSERT(_known_image_size <= LINK_ADDRESS - LOAD_ADDRESS,
       "kernel too large: decoded at the load address it would overwrite the running loader")
ASSERT(_workspace_end - 0x80000000 <= _ram_size,
       "the decoder workspace for this stream's lc + lp ends beyond the board's RAM")
