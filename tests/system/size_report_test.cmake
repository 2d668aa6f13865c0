# The size report's warnings about the uncompressed size in a stream's header, run on a small linked
# loader with crafted streams in place of its own.
# cmake -DNM=nm -DELF=linked.elf -DREPORT=size_report.cmake -DWORK=dir -P size_report_test.cmake

file(MAKE_DIRECTORY ${WORK})

# Writes a stream whose header holds SIZE, the eight size bytes from byte 5 on as hex digits, behind
# properties 0x5D and a 64 KiB dictionary, with four bytes of data after it; runs the report on it
# under the name NAME and checks that its warning lines are exactly the ones given after SIZE; a
# mismatch is reported and the other cases still run.
function(expect_warnings name size)
    set(stream ${WORK}/${name}.lzma)
    set(bytes "5d00000100${size}00000000")
    # printf writes the bytes: a CMake string cannot hold a zero byte.
    string(REGEX REPLACE "(..)" "\\\\x\\1" format "${bytes}")
    execute_process(COMMAND printf "${format}" OUTPUT_FILE ${stream} RESULT_VARIABLE rc)
    file(READ ${stream} written HEX)
    if(NOT rc EQUAL 0 OR NOT written STREQUAL bytes)
        message(FATAL_ERROR "${name}: cannot write the stream ${bytes} (got ${written})")
    endif()

    execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DELF=${ELF} -DSTREAM=${stream} -DNAME=${name} -P ${REPORT}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(FIND "${out}" "${name}: code " report_at)
    if(NOT rc EQUAL 0 OR report_at EQUAL -1)
        message(FATAL_ERROR "${name}: the size report failed:\n${out}${err}")
    endif()
    string(REGEX MATCHALL "[^\n]*warning[^\n]*" got "${err}")
    if(NOT "${got}" STREQUAL "${ARGN}")
        string(REPLACE ";" "\n  " got_lines "${got}")
        string(REPLACE ";" "\n  " want_lines "${ARGN}")
        message(SEND_ERROR "${name}: expected the warnings\n  ${want_lines}\nthe report gave\n  ${got_lines}")
        return()
    endif()
    list(LENGTH got count)
    message(STATUS "${name}: the warnings expected (${count})")
endfunction()

expect_warnings(HighHalfZero "1000000000000000")
expect_warnings(HighHalfOne "1000000001000000"
    "HighHalfOne: warning: the header's uncompressed size is 4294967312, above 4 GiB: the loader reads only its low 32 bits, 16")
# 0xFFFFFFFF00000010: above the largest signed 64-bit number.
expect_warnings(HighHalfAllOnes "10000000ffffffff"
    "HighHalfAllOnes: warning: the header's uncompressed size is 18446744069414584336, above 4 GiB: the loader reads only its low 32 bits, 16")
expect_warnings(HighHalfAloneNonZero "0000000000000100"
    "HighHalfAloneNonZero: warning: the header's uncompressed size is 281474976710656, above 4 GiB: the loader reads only its low 32 bits, 0"
    "HighHalfAloneNonZero: warning: the loader will refuse this stream at boot: the header's uncompressed size as the loader reads it, its low 32 bits, is 0")
expect_warnings(LowHalfAllOnes "ffffffff00000000"
    "LowHalfAllOnes: warning: the loader will refuse this stream at boot: the header's uncompressed size is 4294967295, more than the 24772608 bytes below the loader")
expect_warnings(SizeUnknown "ffffffffffffffff"
    "SizeUnknown: warning: the loader will refuse this stream at boot: the header's uncompressed size is all ones, \"unknown\": the loader needs the kernel's real size")
