# The linker refuses layouts that could not work on the board, with a message that says why.
# cmake -DLD=ld -DAS=gcc -DSCRIPT=loader.ld -DLIBS=a;b;c -DSTREAM_OBJECT=stream.o -DWORK=dir
#       -P link_refusals.cmake

# Links the real objects with STREAM_OBJECT (or the object given) under the stream-info.ld text given;
# sets rc and err in the caller.
function(link name stream_info object)
    set(dir ${WORK}/${name})
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/stream-info.ld "${stream_info}")
    execute_process(
        COMMAND ${LD} -EB -nostdlib --orphan-handling=error -T ${SCRIPT} -o ${dir}/linked.elf
                --whole-archive ${LIBS} --no-whole-archive ${object}
        WORKING_DIRECTORY ${dir} RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
    set(rc ${result} PARENT_SCOPE)
    set(err "${error}" PARENT_SCOPE)
endfunction()

function(expect_refusal name stream_info message)
    set(object ${STREAM_OBJECT})
    if(ARGC GREATER 3)
        set(object ${ARGV3})
    endif()
    link(${name} "${stream_info}" ${object})
    if(rc EQUAL 0)
        message(FATAL_ERROR "${name}: the link succeeded")
    endif()
    if(EXISTS ${WORK}/${name}/linked.elf)
        message(FATAL_ERROR "${name}: the failed link left linked.elf behind")
    endif()
    string(FIND "${err}" "${message}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${name}: expected \"${message}\", the linker said:\n${err}")
    endif()
    message(STATUS "${name}: refused: ${message}")
endfunction()

function(expect_success name stream_info)
    link(${name} "${stream_info}" ${STREAM_OBJECT})
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${name}: the link failed:\n${err}")
    endif()
    message(STATUS "${name}: linked")
endfunction()

# lc 8 + lp 4 (properties 224) needs 12,590,296 bytes of workspace above a small loader at 24 MiB
# (physical): it ends just above 36 MiB, so 36 MiB of RAM is too little and 37 MiB enough.
expect_refusal(WorkspaceBeyondRam
    "_stream_props = 224;\n_known_image_size = 0;\n_ram_size = 37748736;\n"
    "the decoder workspace for this stream's lc + lp ends beyond the board's RAM")
expect_success(WorkspaceWithinRam
    "_stream_props = 224;\n_known_image_size = 0;\n_ram_size = 38797312;\n")
# A kernel one byte larger than the room below the running loader.
expect_refusal(KernelOverLoader
    "_stream_props = 109;\n_known_image_size = 24772609;\n_ram_size = 33554432;\n"
    "kernel too large: decoded at the load address it would overwrite the running loader")
expect_success(KernelFillsTheRoom
    "_stream_props = 109;\n_known_image_size = 24772608;\n_ram_size = 33554432;\n")
# An image so large that its copy at the link address would overlap it at the load address: a
# stream as long as the room between the two, behind the loader's code.
file(WRITE ${WORK}/huge-stream.S ".section .stream, \"a\"\n.space 24772608\n")
execute_process(COMMAND ${AS} -march=mips32r2 -EB -mno-abicalls -fno-pic -G0 -c ${WORK}/huge-stream.S
                        -o ${WORK}/huge-stream.o RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot assemble the huge stream")
endif()
expect_refusal(ImageOverlapsItsCopy
    "_stream_props = 109;\n_known_image_size = 0;\n_ram_size = 67108864;\n"
    "loader image too large: its copy at the link address would overlap the image at the load address"
    ${WORK}/huge-stream.o)
file(REMOVE ${WORK}/huge-stream.o)
