/* A loader that rewrites a word of its first line (with the value it already holds) and then hands
 * off to it without any cache maintenance: the kernel's first fetch is from a dirty line. */
    .set noreorder
    .text
    .globl _start
_start:
    la      $t8, flag
    lw      $t9, 0($t8)
    bnez    $t9, kernel
     nop
    li      $t9, 1
    sw      $t9, 0($t8)
    la      $t0, _start
    lw      $t1, 4($t0)
    sw      $t1, 4($t0)
    jr      $t0
     nop
kernel:
    b       kernel
     nop

    .balign 32
flag:
    .word   0
