/* boot_main: entered by start-up's jump, at the link address, with sp at the stack's top - 16 and the
 * boot arguments still in a0-a3. Keeps the boot arguments and every register that the kernel must get
 * back as the boot monitor left it, runs the boot sequence, and hands off to what it returns.
 *
 * boot_sequence (boot_sequence.cpp) is a plain o32 function: extern "C" std::uint32_t boot_sequence(),
 * returning the kernel's entry address after the caches are coherent over the image, or never.
 */

#define FRAME 72    /* 16 bytes of argument home space for the callee, then 14 saved words */

    .set noreorder
    .text
    .globl boot_main
    .ent boot_main
boot_main:
    addiu   $sp, $sp, -FRAME
    sw      $a0, 16($sp)
    sw      $a1, 20($sp)
    sw      $a2, 24($sp)
    sw      $a3, 28($sp)
    sw      $s0, 32($sp)
    sw      $s1, 36($sp)
    sw      $s2, 40($sp)
    sw      $s3, 44($sp)
    sw      $s4, 48($sp)
    sw      $s5, 52($sp)
    sw      $s6, 56($sp)
    sw      $s7, 60($sp)
    sw      $fp, 64($sp)
    sw      $ra, 68($sp)

    jal     boot_sequence
     nop

    /* The hand-off: everything back as it came, the stack released, then into the kernel. */
    lw      $a0, 16($sp)
    lw      $a1, 20($sp)
    lw      $a2, 24($sp)
    lw      $a3, 28($sp)
    lw      $s0, 32($sp)
    lw      $s1, 36($sp)
    lw      $s2, 40($sp)
    lw      $s3, 44($sp)
    lw      $s4, 48($sp)
    lw      $s5, 52($sp)
    lw      $s6, 56($sp)
    lw      $s7, 60($sp)
    lw      $fp, 64($sp)
    lw      $ra, 68($sp)
    jr      $v0
     addiu  $sp, $sp, FRAME
    .end boot_main
