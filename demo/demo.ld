/* The demo kernel runs from its first byte at the load address, like any kernel the loader carries. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(demo_entry)
EXTERN(demo_entry)

SECTIONS
{
    . = 0x80060000;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata ALIGN(4) : { *(.rodata .rodata.*) }
    _demo_image_end = .;
    /* Its stack lies behind the image, in RAM the decoder never wrote. */
    .bss (NOLOAD) : ALIGN(16) {
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . += 4K;
        demo_stack_top = .;
    }
    /* Like the loader, the demo keeps no writable data but its stack. */
    .forbidden (NOLOAD) : { *(.data .data.* .sdata .sdata.* .got .got.* .eh_frame) }
    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.gnu.attributes) *(.MIPS.abiflags) *(.MIPS.options)
        *(.reginfo) *(.pdr) *(.mdebug.*)
    }
}

ASSERT(SIZEOF(.forbidden) == 0, "the demo kernel must not have writable or gp-relative data")
