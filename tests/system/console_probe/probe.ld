/* The console probe runs from its first byte wherever the test puts it. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(probe_entry)
SECTIONS
{
    . = 0x80100000;
    .text : { KEEP(*(.text.entry)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .bss (NOLOAD) : ALIGN(16) { . += 1K; probe_stack_top = .; }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.data .data.* .bss.*) }
}
