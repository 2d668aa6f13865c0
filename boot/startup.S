/* startup: the loader's first instruction. The boot monitor enters here, in kernel mode, at the load
 * address (the executable) or at the link address (the raw image), with the boot arguments in a0-a3.
 *
 * Runs in registers only: no stack, no memory variable, no call. Until the jump to boot_main it is
 * position-independent: branches are PC-relative, and the absolute constants it loads are link
 * addresses, used only as such or through the displacement it measures. It writes no general
 * register but t0-t9, at, ra and sp, so a0-a3, s0-s7, fp, gp, k0 and k1 reach boot_main as they came.
 */

#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

#define STATUS_CU0      0x10000000
#define CONFIG_K0_CACHED_NONCOHERENT 3   /* cacheable, write-back, write-allocate */

#define HIT_WRITEBACK_INV_D 0x15
#define HIT_INVALIDATE_I    0x10
#define CACHE_LINE          32

    .set noreorder
    .set noat
    .section .text.entry, "ax", @progbits
    .globl startup
    .ent startup
startup:
    /* Watch point 0 off, so no watch exception fires on the way. */
    mtc0    $zero, CP0_WATCHLO
    mtc0    $zero, CP0_WATCHHI
    /* No pending software interrupt; IV, WP and DC cleared. */
    mtc0    $zero, CP0_CAUSE
    /* Kernel mode with interrupts and both exception levels off, CP0 usable; BEV and the interrupt
     * mask stay as the boot monitor set them. */
    mfc0    $t0, CP0_STATUS
    li      $t1, STATUS_CU0
    or      $t0, $t0, $t1
    ins     $t0, $zero, 0, 5        /* IE, EXL, ERL, KSU */
    mtc0    $t0, CP0_STATUS
    ehb
    /* kseg0, where we run, cached write-back. */
    mfc0    $t0, CP0_CONFIG
    li      $t1, CONFIG_K0_CACHED_NONCOHERENT
    ins     $t0, $t1, 0, 3
    mtc0    $t0, CP0_CONFIG
    nop
    /* Timer quiet: Count first, then Compare. */
    mtc0    $zero, CP0_COUNT
    mtc0    $zero, CP0_COMPARE
    ehb

    /* Where are we? The link address of the probe point against where the BAL says it is. */
    la      $t2, probe
    bal     probe
     nop
probe:
    subu    $t3, $ra, $t2           /* displacement: 0 at the link address */
    beqz    $t3, clear_data_area
     nop

    /* Copy the image word by word, ascending, up to the data area, eight words a turn. The running
     * image and the copy never overlap (the linker script asserts it). Both ends are line boundaries
     * (the link address, and the data area's alignment), so the turns end exactly there. */
    la      $t4, _image_start       /* destination: the link address */
    addu    $t5, $t4, $t3           /* source: the running image */
    la      $t6, _data_area_start   /* end */
copy_line:
    lw      $t0, 0($t5)
    lw      $t1, 4($t5)
    lw      $t2, 8($t5)
    lw      $t7, 12($t5)
    sw      $t0, 0($t4)
    sw      $t1, 4($t4)
    sw      $t2, 8($t4)
    sw      $t7, 12($t4)
    lw      $t0, 16($t5)
    lw      $t1, 20($t5)
    lw      $t2, 24($t5)
    lw      $t7, 28($t5)
    sw      $t0, 16($t4)
    sw      $t1, 20($t4)
    sw      $t2, 24($t4)
    sw      $t7, 28($t4)
    addiu   $t4, $t4, CACHE_LINE
    bne     $t4, $t6, copy_line
     addiu  $t5, $t5, CACHE_LINE

    /* The copy is code we are about to run: write every line of it back from the data cache and
     * drop it from the instruction cache. The line that holds the data area's first byte is left. */
    la      $t4, _image_start
    beq     $t4, $t6, copy_done
     addiu  $t5, $t6, -CACHE_LINE  /* the last line maintained */
maintain_line:
    cache   HIT_WRITEBACK_INV_D, 0($t4)
    cache   HIT_INVALIDATE_I, 0($t4)
    bne     $t4, $t5, maintain_line
     addiu  $t4, $t4, CACHE_LINE
copy_done:
    /* The write-backs complete before the first fetch from the copy. */
    sync

clear_data_area:
    la      $t4, _data_area_start
    la      $t5, _data_area_end
clear_word:
    beq     $t4, $t5, set_stack
     nop
    sw      $zero, 0($t4)
    b       clear_word
     addiu  $t4, $t4, 4

set_stack:
    la      $sp, _initial_sp
    /* Into boot_main at its link address; ra keeps the probe point's running address. */
    la      $t9, boot_main
    jr      $t9
     nop
    .end startup
