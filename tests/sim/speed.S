/* Not a test: a long loop for measuring the simulator. Ten million passes of nine instructions, two
 * of them stores and one a CACHE over the line stored to, then a halt:
 *     build/sim/quorvel-sim [--trace] build/tests/sim/programs/speed.elf */
    .set noreorder
    .text
    .globl _start
_start:
    lui     $t0, 0x8010
    li      $t1, 10000000
    li      $t3, 0
loop:
    sw      $t3, 0($t0)
    sb      $t3, 5($t0)
    addiu   $t3, $t3, 1
    andi    $t4, $t3, 0x3e0
    addu    $t5, $t0, $t4
    cache   0x15, 0($t5)
    addiu   $t1, $t1, -1
    bnez    $t1, loop
     xor    $t6, $t5, $t4
done:
    b       done
     nop
