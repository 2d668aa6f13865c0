# Records the SHA-256 of a loader's input, the kernel or the ready stream, in OUT, and rewrites OUT
# only when that content changed. The loader is built again by content, not by date: cp -p, tar and
# rsync -t give a new file an old date.
# cmake -DINPUT=file -DOUT=file -P input_digest.cmake

file(SHA256 "${INPUT}" digest)
if(EXISTS "${OUT}")
    file(READ "${OUT}" recorded)
    if(recorded STREQUAL "${digest}\n")
        return()
    endif()
endif()
file(WRITE "${OUT}.tmp" "${digest}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
