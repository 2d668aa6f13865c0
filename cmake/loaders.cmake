# quorvel_add_loader(NAME name DIR dir (KERNEL file [PACK_ARGS ...] | STREAM file) [RAM_MIB n]
#                    [DEPENDS target...] [NO_REPORT] [EXCLUDE_FROM_ALL])
#
# Builds, in dir: name.elf (the executable the boot monitor loads), name.bin (the raw image),
# name-linked.elf (every symbol at its link address) and name.map, and prints the size report;
# EXCLUDE_FROM_ALL builds them only when target name is asked for.
# KERNEL packs a kernel image with quorvel-pack; STREAM embeds a ready LZMA-alone stream byte for byte.
# DEPENDS names the targets that make that input; an input from outside the build is followed by its
# content instead of its date.
# Paths travel as separate arguments and the stream is copied to a fixed name, so no outside path is
# ever parsed by a shell, the assembler or the linker script.

set(QUORVEL_LOADER_OBJECT_LIBS ${QUORVEL_TARGET_LIBS})

function(quorvel_add_loader)
    cmake_parse_arguments(L "NO_REPORT;EXCLUDE_FROM_ALL" "NAME;DIR;KERNEL;STREAM;RAM_MIB" "PACK_ARGS;DEPENDS" ${ARGN})
    if(NOT L_RAM_MIB)
        set(L_RAM_MIB ${QUORVEL_RAM_MIB})
    endif()
    set(work ${L_DIR}/${L_NAME}.work)
    set(stream ${work}/stream.lzma)
    set(linked ${L_DIR}/${L_NAME}-linked.elf)
    set(map ${L_DIR}/${L_NAME}.map)
    set(bin ${L_DIR}/${L_NAME}.bin)
    set(elf ${L_DIR}/${L_NAME}.elf)
    file(MAKE_DIRECTORY ${work})

    # A new kernel or stream first removes the loader built around the old one, so that a failure
    # further on leaves no loader behind that could be taken for the new one.
    set(forget COMMAND ${CMAKE_COMMAND} -E rm -f ${elf} ${bin} ${linked} ${map})
    # Tested as strings: a path that ends in -NOTFOUND is false to a plain if().
    if(NOT "${L_KERNEL}" STREQUAL "")
        get_filename_component(input ${L_KERNEL} ABSOLUTE)
    else()
        get_filename_component(input ${L_STREAM} ABSOLUTE)
    endif()

    if(L_DEPENDS)
        # Made by this build (DEPENDS names what makes it): its date tells when it changed.
        set(input_state ${input})
    else()
        # From outside: its content is checked at every build, and the stream is made again when it
        # changed, whatever the file's date says. Ninja sees the record rewritten only then.
        set(input_state ${work}/input.sha256)
        add_custom_target(${L_NAME}-input
            COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUT=${input_state}
                    -P ${PROJECT_SOURCE_DIR}/cmake/input_digest.cmake
            BYPRODUCTS ${input_state}
            COMMENT "Checking the content of ${input}"
            VERBATIM)
    endif()

    if(NOT "${L_KERNEL}" STREQUAL "")
        add_custom_command(OUTPUT ${stream}
            ${forget}
            COMMAND quorvel-pack ${L_PACK_ARGS} -o ${stream} -- ${input}
            DEPENDS quorvel-pack ${input_state} ${L_DEPENDS}
            COMMENT "Packing ${input}"
            VERBATIM)
        set(known_size_args -DKERNEL=${input})
    else()
        add_custom_command(OUTPUT ${stream}
            ${forget}
            COMMAND ${CMAKE_COMMAND} -E copy ${input} ${stream}
            DEPENDS ${input_state} ${L_DEPENDS}
            COMMENT "Embedding ${input} as it stands"
            VERBATIM)
        set(known_size_args "")
    endif()

    add_custom_command(OUTPUT ${work}/stream-info.ld
        COMMAND ${CMAKE_COMMAND} -DSTREAM=${stream} ${known_size_args} -DRAM_MIB=${L_RAM_MIB}
                -DOUT=${work}/stream-info.ld -P ${PROJECT_SOURCE_DIR}/cmake/stream_info.cmake
        DEPENDS ${stream} ${PROJECT_SOURCE_DIR}/cmake/stream_info.cmake
        VERBATIM)

    # .incbin finds stream.lzma in the working directory.
    add_custom_command(OUTPUT ${work}/stream.o
        COMMAND ${QUORVEL_MIPS_GCC} -march=mips32r2 -EB -mno-abicalls -fno-pic -G0 -c ${PROJECT_SOURCE_DIR}/boot/stream.S -o stream.o
        WORKING_DIRECTORY ${work}
        DEPENDS ${stream} ${PROJECT_SOURCE_DIR}/boot/stream.S
        VERBATIM)

    set(report "")
    if(NOT L_NO_REPORT)
        set(report COMMAND ${CMAKE_COMMAND} -DNM=${QUORVEL_MIPS_NM} -DELF=${linked} -DSTREAM=${stream}
                   -DNAME=${L_NAME} -P ${PROJECT_SOURCE_DIR}/cmake/size_report.cmake)
    endif()

    # Link, then the size report, then the raw image and the executable: a layout the linker's
    # assertions refuse leaves none of them behind. loader.ld finds stream-info.ld in the working
    # directory.
    add_custom_command(OUTPUT ${linked} ${map}
        COMMAND ${QUORVEL_MIPS_LD} -EB -nostdlib --orphan-handling=error -T ${PROJECT_SOURCE_DIR}/boot/loader.ld
                -Map ${map} -o ${linked}
                --whole-archive ${QUORVEL_LOADER_OBJECT_LIBS} --no-whole-archive ${work}/stream.o
        ${report}
        WORKING_DIRECTORY ${work}
        DEPENDS ${work}/stream.o ${work}/stream-info.ld ${PROJECT_SOURCE_DIR}/boot/loader.ld
                ${PROJECT_SOURCE_DIR}/cmake/size_report.cmake quorvel_target ${QUORVEL_LOADER_OBJECT_LIBS}
        COMMENT "Linking ${L_NAME}"
        VERBATIM)

    add_custom_command(OUTPUT ${bin}
        COMMAND ${QUORVEL_MIPS_OBJCOPY} -O binary -j .text -j .rodata -j .stream ${linked} ${bin}
        DEPENDS ${linked}
        VERBATIM)

    add_custom_command(OUTPUT ${elf}
        COMMAND quorvel-wrap -o ${elf} -- ${bin}
        DEPENDS ${bin} quorvel-wrap
        COMMENT "Wrapping ${L_NAME}.elf"
        VERBATIM)

    set(all ALL)
    if(L_EXCLUDE_FROM_ALL)
        set(all "")
    endif()
    add_custom_target(${L_NAME} ${all} DEPENDS ${elf} ${bin} ${linked})
endfunction()

# The loader the README talks about: build/loader.elf around the demo kernel, KERNEL or LZMA_STREAM.
if(NOT QUORVEL_LZMA_STREAM STREQUAL "")
    quorvel_add_loader(NAME loader DIR ${CMAKE_BINARY_DIR} STREAM ${QUORVEL_LZMA_STREAM})
elseif(NOT QUORVEL_KERNEL STREQUAL "")
    quorvel_add_loader(NAME loader DIR ${CMAKE_BINARY_DIR} KERNEL ${QUORVEL_KERNEL})
else()
    quorvel_add_loader(NAME loader DIR ${CMAKE_BINARY_DIR} KERNEL ${QUORVEL_DEMO_KERNEL} DEPENDS quorvel_target)
endif()
