/* A bare program around the loader's own console objects: it hands console_write bytes that only a
 * sign-widening store gets right, a line end, and the end-of-output marker, then halts. */
    .set noreorder
    .section .text.entry, "ax", @progbits
    .globl probe_entry
    .ent probe_entry
probe_entry:
    la      $sp, probe_stack_top
    addiu   $sp, $sp, -16
    /* console_write(0, bytes, 5): the C++ signature (uint32_t, const char*, int32_t) */
    move    $a0, $zero
    la      $a1, bytes
    jal     _Z13console_writejPKci
     li     $a2, 5
    move    $a0, $zero
    la      $a1, marker
    jal     _Z13console_writejPKci
     li     $a2, 1
1:  b       1b
     nop
    .end probe_entry

    .section .rodata
bytes:
    .byte   0xE9, 0x8A, 0x0A, 0x7F, 0x80
marker:
    .byte   0
