/* UART accesses the loader must not make, one per value of a0, each by the instruction u<a0>:
 *   0  a byte store to THR                 2  a word store to LSR
 *   1  a word load from offset 0 (RBR)     3  an LSR load through the cached segment */
    .set noreorder
    .text
    .globl _start
_start:
    lui     $s0, 0xb802
    lui     $s1, 0x9802
    li      $t0, 0x41
    sll     $t7, $a0, 4
    la      $t6, cases
    addu    $t6, $t6, $t7
    jr      $t6
     nop

    .balign 16
    .globl u0, u1, u2, u3
cases:
u0: sb      $t0, 0($s0)
    nop
    b       .
     nop
u1: lw      $t1, 0($s0)
    nop
    b       .
     nop
u2: sw      $t0, 0x14($s0)
    nop
    b       .
     nop
u3: lw      $t1, 0x14($s1)
    nop
    b       .
     nop
