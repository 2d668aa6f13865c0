/* The demo kernel's first instruction, at the load address. A kernel may not trust the loader's stack,
 * so this one takes its own, then prints the four boot arguments it was handed and halts. */
    .set noreorder
    .section .text.entry, "ax", @progbits
    .globl demo_entry
    .ent demo_entry
demo_entry:
    la      $sp, demo_stack_top
    jal     demo_main               /* a0-a3 pass straight through as its four arguments */
     addiu  $sp, $sp, -16
1:  b       1b
     nop
    .end demo_entry
