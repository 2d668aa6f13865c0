# Prints where a linked loader's parts lie, and warns about a stream the loader will refuse at boot or
# whose header's size it will read only in part.
# cmake -DNM=nm -DELF=linked.elf -DSTREAM=stream.lzma -DNAME=name -P size_report.cmake

execute_process(COMMAND "${NM}" "${ELF}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "size report: cannot read the symbols of ${ELF}")
endif()

function(symbol name out)
    # nm shows 32-bit MIPS addresses sign-extended to 64 bits: the low eight digits are the address.
    string(REGEX MATCH "(^|\n)[0-9a-f]*([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]) [A-Za-z] ${name}\n" m "${symbols}")
    if(NOT m)
        message(FATAL_ERROR "size report: ${ELF} has no symbol ${name}")
    endif()
    math(EXPR v "0x${CMAKE_MATCH_2}")
    set(${out} ${v} PARENT_SCOPE)
endfunction()

function(hex value out)
    math(EXPR h "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${h}" 2 -1 digits)
    string(LENGTH "${digits}" n)
    while(n LESS 8)
        string(PREPEND digits "0")
        math(EXPR n "${n} + 1")
    endwhile()
    set(${out} "0x${digits}" PARENT_SCOPE)
endfunction()

# The little-endian 32-bit word at byte first of header (the stream's first bytes, as hex digits), as
# eight hex digits, most significant first.
function(header_word header first out)
    set(digits "")
    foreach(i 3 2 1 0)
        math(EXPR at "(${first} + ${i}) * 2")
        string(SUBSTRING "${header}" ${at} 2 b)
        string(APPEND digits "${b}")
    endforeach()
    set(${out} ${digits} PARENT_SCOPE)
endfunction()

symbol(_image_start image_start)
symbol(_rodata_start rodata_start)
symbol(_stream_start stream_start)
symbol(_stream_end image_end)
symbol(_data_area_start data_area)
symbol(_initial_sp initial_sp)
symbol(_stack_top stack_top)
symbol(_workspace_end workspace_end)

math(EXPR code_size "${rodata_start} - ${image_start}")
# The read-only data ends where the stream's 4-byte alignment begins; count what the linker placed.
symbol(_rodata_end rodata_end)
math(EXPR rodata_size "${rodata_end} - ${rodata_start}")
math(EXPR stream_size "${image_end} - ${stream_start}")
math(EXPR image_size "${image_end} - ${image_start}")

hex(${image_end} image_end_h)
hex(${data_area} data_area_h)
hex(${initial_sp} initial_sp_h)
hex(${stack_top} stack_top_h)
hex(${workspace_end} workspace_end_h)

set(lines
    "${NAME}: code ${code_size} bytes, read-only data ${rodata_size} bytes, stream ${stream_size} bytes, image ${image_size} bytes"
    "${NAME}: image end ${image_end_h}, data area ${data_area_h}, stack top ${stack_top_h} (sp ${initial_sp_h}), decoder_workspace end ${workspace_end_h}")

# What the loader will refuse at boot, and what it will read otherwise than the header says. A ready
# stream is embedded as it is (tests need such streams), so these are warnings, not errors.
set(warnings "")
set(refusals "")
if(stream_size LESS 13)
    list(APPEND refusals "the stream is shorter than its 13-byte header")
else()
    file(READ "${STREAM}" header LIMIT 13 HEX)
    string(SUBSTRING "${header}" 0 2 p)
    math(EXPR props "0x${p}")
    if(props GREATER_EQUAL 225)
        list(APPEND refusals "properties byte ${props} (225 and above are refused)")
    endif()
    # The uncompressed size: bytes 5..8 are its low half, bytes 9..12 its high half, each
    # little-endian. The loader reads the low half and drops the high one.
    header_word("${header}" 5 low_hex)
    header_word("${header}" 9 high_hex)
    math(EXPR declared "0x${low_hex}")
    math(EXPR high "0x${high_hex}")
    set(size_read "the header's uncompressed size")
    if(low_hex STREQUAL "ffffffff" AND high_hex STREQUAL "ffffffff")
        # What general-purpose LZMA tools write when they do not know the size: one refusal says it all.
        list(APPEND refusals "the header's uncompressed size is all ones, \"unknown\": the loader needs the kernel's real size")
    else()
        if(NOT high EQUAL 0)
            # high * 2^32 + low in decimal, which may not fit CMake's signed 64-bit numbers: the last
            # digit worked out apart from the others.
            math(EXPR carry "${high} % 10 * 4294967296 + ${declared}")
            math(EXPR leading "${high} / 10 * 4294967296 + ${carry} / 10")
            math(EXPR last "${carry} % 10")
            list(APPEND warnings "the header's uncompressed size is ${leading}${last}, above 4 GiB: the loader reads only its low 32 bits, ${declared}")
            set(size_read "the header's uncompressed size as the loader reads it, its low 32 bits,")
        endif()
        if(declared EQUAL 0)
            list(APPEND refusals "${size_read} is 0")
        elseif(declared GREATER 24772608)
            list(APPEND refusals "${size_read} is ${declared}, more than the 24772608 bytes below the loader")
        endif()
    endif()
endif()

foreach(line IN LISTS lines)
    message(STATUS "${line}")
endforeach()
foreach(w IN LISTS warnings)
    message(NOTICE "${NAME}: warning: ${w}")
endforeach()
foreach(w IN LISTS refusals)
    message(NOTICE "${NAME}: warning: the loader will refuse this stream at boot: ${w}")
endforeach()
