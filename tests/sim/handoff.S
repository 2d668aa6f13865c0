/* A loader and its kernel in one: the first pass (flag word zero) sets t0-t3 and jumps back to its
 * own first instruction, which is the hand-off; the second pass, the kernel, prints 'K' and halts. */
    .set noreorder
    .text
    .globl _start
_start:
    la      $t8, flag
    lw      $t9, 0($t8)
    bnez    $t9, kernel
     nop
    .globl loader
loader:
    li      $t9, 1
    sw      $t9, 0($t8)
    li      $t0, 0x10
    li      $t1, 0x11
    li      $t2, 0x12
    li      $t3, 0x13
    la      $t9, _start
    jr      $t9
     nop

    .globl kernel
kernel:
    lui     $t8, 0xb802
    li      $t9, 'K'
    sw      $t9, 0($t8)
    .globl kernel_halt
kernel_halt:
    b       kernel_halt
     nop

    .balign 32
flag:
    .word   0
