/* A raw image at the link address: loads a word of its own, then jumps to the load address. */
    .set noreorder
    .text
    .globl _start
_start:
    la      $t0, mark
    lw      $t1, 0($t0)
    lui     $t9, 0x8006
    jr      $t9
     nop
mark:
    .word   0x5eed1e55
