# Writes the linker-script fragment that tells loader.ld about one stream (see boot/loader.ld).
# cmake -DSTREAM=file [-DKERNEL=file] -DRAM_MIB=n -DOUT=file -P stream_info.cmake

file(SIZE "${STREAM}" stream_size)
set(props 255)                      # no properties byte: the loader refuses it, no workspace
if(stream_size GREATER 0)
    file(READ "${STREAM}" first_byte LIMIT 1 HEX)
    math(EXPR props "0x${first_byte}")
endif()

set(known_size 0)                   # a ready stream: its header may say anything, checked at boot
if(DEFINED KERNEL AND NOT KERNEL STREQUAL "")
    file(SIZE "${KERNEL}" known_size)
endif()

math(EXPR ram_size "${RAM_MIB} * 1024 * 1024")
file(WRITE "${OUT}.tmp"
    "_stream_props = ${props};\n"
    "_known_image_size = ${known_size};\n"
    "_ram_size = ${ram_size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
