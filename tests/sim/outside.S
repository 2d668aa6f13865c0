/* Linked at 0x84000000: with the default 64 MiB of RAM its segment lies just beyond the end. */
    .set noreorder
    .text
    .globl _start
_start:
    b       _start
     nop
