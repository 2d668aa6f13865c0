/* Copies a 12-word routine to 0x80100000 (two cache lines) and jumps to it; a0 chooses what happens
 * in between:
 *   0  nothing                                 4  copied through kseg1, entered through kseg1
 *   1  write back, then invalidate each line    5  copied through kseg1, entered through kseg0
 *   2  invalidate, then write back each line    6  as 1, then a data store after the code
 *   3  write back only                         7  as 1, then a store over a word of the code
 * The routine prints 'R' and halts at its word 10. */
    .set noreorder
    .text
    .globl _start
_start:
    la      $t0, routine
    la      $t1, routine_end
    lui     $s1, 0x8010             /* the copy through kseg0 */
    move    $t2, $s1
    li      $t4, 4
    beq     $a0, $t4, uncached
     li     $t4, 5
    bne     $a0, $t4, copy
     nop
uncached:
    lui     $t2, 0xa010
copy:
    lw      $t3, 0($t0)
    sw      $t3, 0($t2)
    addiu   $t0, $t0, 4
    bne     $t0, $t1, copy
     addiu  $t2, $t2, 4

    li      $t4, 1
    beq     $a0, $t4, v1
     li     $t4, 2
    beq     $a0, $t4, v2
     li     $t4, 3
    beq     $a0, $t4, v3
     li     $t4, 4
    beq     $a0, $t4, v4
     li     $t4, 6
    beq     $a0, $t4, v6
     li     $t4, 7
    beq     $a0, $t4, v7
     nop
    b       enter                   /* 0 and 5: no maintenance */
     nop

v1: bal     writeback_invalidate
     nop
    b       enter
     nop
v2: cache   0x10, 0($s1)
    cache   0x15, 0($s1)
    cache   0x10, 32($s1)
    cache   0x15, 32($s1)
    b       enter
     nop
v3: cache   0x15, 0($s1)
    cache   0x15, 32($s1)
    b       enter
     nop
v4: lui     $t9, 0xa010
    jr      $t9
     nop
v6: bal     writeback_invalidate
     nop
    sw      $zero, 0x38($s1)
    b       enter
     nop
v7: bal     writeback_invalidate
     nop
    sw      $zero, 0x24($s1)
    b       enter
     nop

writeback_invalidate:
    cache   0x15, 0($s1)
    cache   0x10, 0($s1)
    cache   0x15, 32($s1)
    cache   0x10, 32($s1)
    jr      $ra
     nop

enter:
    jr      $s1
     nop

    .balign 4
routine:
    lui     $t8, 0xb802
    li      $t9, 'R'
    sw      $t9, 0($t8)
    nop
    nop
    nop
    nop
    nop
    nop
    nop
1:  b       1b
     nop
routine_end:
