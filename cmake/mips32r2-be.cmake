# Toolchain for the loader and the demo kernel: bare-metal big-endian MIPS32r2 with Debian's cross gcc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(QUORVEL_CROSS_PREFIX mips-linux-gnu- CACHE STRING "prefix of the cross tools")
set(CMAKE_C_COMPILER ${QUORVEL_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${QUORVEL_CROSS_PREFIX}gcc)
set(CMAKE_AR ${QUORVEL_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVEL_CROSS_PREFIX}ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${QUORVEL_CROSS_PREFIX}objcopy CACHE FILEPATH "")

# Nothing is linked while CMake probes the compiler: there is no C library to link against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No global pointer (-G0, no abicalls), no PIC, no run-time library, no unwinding tables, and no
# code addresses held in data (-fno-jump-tables: a switch becomes compares, not a dispatch table).
# -fno-tree-loop-distribute-patterns keeps gcc from turning fill and copy loops into memset/memcpy calls.
set(QUORVEL_TARGET_FLAGS
    "-march=mips32r2 -EB -mno-abicalls -fno-pic -G0 -mno-gpopt -ffreestanding -nostdlib -fno-builtin \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-tree-loop-distribute-patterns -fno-stack-protector \
-fno-jump-tables")
set(CMAKE_C_FLAGS_INIT "${QUORVEL_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUORVEL_TARGET_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-march=mips32r2 -EB -mno-abicalls -fno-pic -G0")

set(QUORVEL_TARGET ON)

