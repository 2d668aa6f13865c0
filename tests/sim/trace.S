/* One of each instruction the trace records, then a loop that runs one CACHE three times. */
    .set noreorder
    .text
    .globl _start
_start:
    lui     $t0, 0x8010
    li      $t1, 0x1234
    .globl m_watchlo, m_watchhi, m_config2, m_ehb, m_cache_d, m_cache_i, m_sync, m_ehb2, m_loop_cache
m_watchlo:
    mtc0    $zero, $18
m_watchhi:
    mtc0    $t1, $19
m_config2:
    mtc0    $t1, $16, 2
m_ehb:
    ehb
m_cache_d:
    cache   0x15, 0x20($t0)
m_cache_i:
    cache   0x10, -32($t0)
m_sync:
    sync
m_ehb2:
    ehb
    li      $t2, 3
loop:
    addiu   $t2, $t2, -1
m_loop_cache:
    cache   0x15, 0($t0)
    bnez    $t2, loop
     addiu  $t0, $t0, 32
    .globl done
done:
    b       done
     nop
