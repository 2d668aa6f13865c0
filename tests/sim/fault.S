/* One fault per value of a0, each made by the instruction labelled f<a0>:
 *   0  load from 0x88000004, beyond 64 MiB of RAM     4  store to 0x80100002: misaligned (AdES)
 *   1  store to 0x84000000, just beyond RAM           5  syscall
 *   2  jump to 0x8f000000: the fetch fails            6  break
 *   3  load from kuseg 0x00100000: no TLB (TLBL)      7  a reserved instruction (RI) */
    .set noreorder
    .text
    .globl _start
_start:
    sll     $t7, $a0, 4             /* each case is 16 bytes */
    la      $t6, cases
    addu    $t6, $t6, $t7
    jr      $t6
     nop

    .balign 16
    .globl f0, f1, f2, f3, f4, f5, f6, f7
cases:
    lui     $t0, 0x8800
f0: lw      $t1, 4($t0)
    b       .
     nop
    lui     $t0, 0x8400
f1: sw      $t1, 0($t0)
    b       .
     nop
    lui     $t9, 0x8f00
f2: jr      $t9
     nop
    nop
    lui     $t0, 0x0010
f3: lw      $t1, 0($t0)
    b       .
     nop
    lui     $t0, 0x8010
f4: sw      $t1, 2($t0)
    b       .
     nop
    nop
f5: syscall
    b       .
     nop
    nop
f6: break
    b       .
     nop
    nop
f7: .word   0xfc000000
    b       .
     nop
