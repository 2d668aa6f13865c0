/* Four ways to branch to oneself; a0 chooses which one is reached. */
    .set noreorder
    .text
    .globl _start
_start:
    li      $t0, 1
    beq     $a0, $zero, form_0
     nop
    beq     $a0, $t0, form_1
     li     $t0, 2
    beq     $a0, $t0, form_2
     nop
    b       form_3
     nop
    .globl form_0, form_1, form_2, form_3
form_0:
    b       form_0
     nop
form_1:
    j       form_1
     nop
form_2:
    beq     $t1, $t1, form_2
     nop
form_3:
    bgez    $zero, form_3
     nop
