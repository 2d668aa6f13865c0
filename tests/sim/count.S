/* A loop of known length with stores: 4 instructions to set up, LOOPS times the 6 of the loop, then
 * the halt. t0 counts the passes. */
    .set noreorder
    .text
    .globl _start
_start:
    li      $t0, 0
    li      $t1, 1000
    lui     $t2, 0x8010
    .globl loop
loop:
    sw      $t0, 0($t2)
    addiu   $t0, $t0, 1
    .globl loop_middle
loop_middle:
    addiu   $t2, $t2, 4
    xor     $t3, $t0, $t2
    bne     $t0, $t1, loop
     nop
    .globl done
done:
    b       done
     nop
