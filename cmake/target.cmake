# The MIPS side, built from this same tree with the cross toolchain file: the loader's objects as
# three archives (boot, console, lzma) and the demo kernel. The host build then links loader images
# around those objects (cmake/loaders.cmake).

include(ExternalProject)

find_program(QUORVEL_MIPS_GCC mips-linux-gnu-gcc REQUIRED)
find_program(QUORVEL_MIPS_LD mips-linux-gnu-ld REQUIRED)
find_program(QUORVEL_MIPS_OBJCOPY mips-linux-gnu-objcopy REQUIRED)
find_program(QUORVEL_MIPS_NM mips-linux-gnu-nm REQUIRED)

set(QUORVEL_TARGET_DIR ${CMAKE_BINARY_DIR}/target)
set(QUORVEL_TARGET_LIBS
    ${QUORVEL_TARGET_DIR}/boot/libquorvel_boot.a
    ${QUORVEL_TARGET_DIR}/console/libquorvel_console.a
    ${QUORVEL_TARGET_DIR}/lzma/libquorvel_lzma.a)
set(QUORVEL_DEMO_KERNEL ${QUORVEL_TARGET_DIR}/demo/demo-kernel.bin)

ExternalProject_Add(quorvel_target
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${QUORVEL_TARGET_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mips32r2-be.cmake
        -DCMAKE_BUILD_TYPE=Release
    # The sub-build tracks its own sources; asking it every time costs a no-op build.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QUORVEL_TARGET_LIBS} ${QUORVEL_DEMO_KERNEL} ${QUORVEL_TARGET_DIR}/demo/demo-kernel.elf
    USES_TERMINAL_BUILD ON)
