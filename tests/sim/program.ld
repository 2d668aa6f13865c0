/* The simulator's test programs: one segment at text_base (given with --defsym), entered at _start. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = text_base;
    .text : {
        *(.text .text.*)
        *(.rodata .rodata.*)
    }
    /DISCARD/ : {
        *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.gnu.attributes) *(.pdr) *(.comment) *(.note .note.*)
    }
}
