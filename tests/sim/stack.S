/* Moves the stack pointer in the ways code does; a0 chooses how:
 *   0  la sp, 0x80200010, then a call whose callee takes a 32-byte frame and calls a leaf that
 *      takes 64 bytes and gives them back in its jr's delay slot: lowest 0x801fffb0
 *   1  la, then move sp from a register loaded with 0x80001000: lowest 0x80001000
 *   2  only the la: lowest 0x80200010, never the lui's 0x80200000 */
    .set noreorder
    .text
    .globl _start
_start:
    la      $sp, 0x80200010
    beqz    $a0, calls
     nop
    li      $t0, 1
    beq     $a0, $t0, moves
     nop
    b       done
     nop
calls:
    jal     outer
     nop
    b       done
     nop
moves:
    lui     $t0, 0x8000
    ori     $t0, $t0, 0x1000
    move    $sp, $t0
    b       done
     nop
outer:
    addiu   $sp, $sp, -32
    sw      $ra, 28($sp)
    jal     leaf
     nop
    lw      $ra, 28($sp)
    jr      $ra
     addiu  $sp, $sp, 32
leaf:
    addiu   $sp, $sp, -64
    sw      $zero, 0($sp)
    jr      $ra
     addiu  $sp, $sp, 64
    .globl done
done:
    b       done
     nop
