/* Sends a message through the UART the way the loader does: wait for THRE, store the character
 * widened with its sign, wait for THRE again. Then halts. */
    .set noreorder
    .text
    .globl _start
_start:
    lui     $s0, 0xb802             /* the UART, uncached */
    la      $s1, message
    la      $s2, message_end
next:
    lb      $t0, 0($s1)             /* signed: 0x8a becomes 0xffffff8a */
1:  lw      $t1, 0x14($s0)
    andi    $t1, $t1, 0x20
    beqz    $t1, 1b
     nop
    sw      $t0, 0($s0)
2:  lw      $t1, 0x14($s0)
    andi    $t1, $t1, 0x20
    beqz    $t1, 2b
     nop
    addiu   $s1, $s1, 1
    bne     $s1, $s2, next
     nop
    .globl done
done:
    b       done
     nop

message:
    .byte   'O', 'K', 0x0a, 0x0d, 0xe9, 0x8a, 0x00, 0x7f
message_end:
