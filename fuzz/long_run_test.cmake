# Runs the long-run driver for both fuzz targets, as make fuzz does but for seconds, into one folder
# of logs, and checks that each target's jobs left their own logs there.
# cmake -DDRIVER=long_run.cmake -DFUZZ_DIR=dir -DWORK=dir -DDECODE_INPUTS=dir -DROUNDTRIP_INPUTS=dir
#       -P long_run_test.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus/decode" "${WORK}/corpus/roundtrip" "${WORK}/artifacts")
set(jobs 2)
foreach(name decode roundtrip)
    string(TOUPPER ${name} upper)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DFUZZER=${FUZZ_DIR}/quorvel-fuzz-${name} -DLOGS=${WORK}/logs/${name}
                -DSECONDS=2 -DJOBS=${jobs} -DARTIFACTS=${WORK}/artifacts/
                "-DINPUTS=${WORK}/corpus/${name};${${upper}_INPUTS}" -P ${DRIVER}
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the ${name} run failed (${rc})")
    endif()
endforeach()

# Each job's log, for both targets, and each log from the target it belongs to: libFuzzer names the
# corpus folders it reads.
foreach(name decode roundtrip)
    math(EXPR last "${jobs} - 1")
    foreach(job RANGE ${last})
        set(log ${WORK}/logs/${name}/fuzz-${job}.log)
        if(NOT EXISTS ${log})
            message(FATAL_ERROR "no ${log}")
        endif()
        file(READ ${log} text)
        if(NOT text MATCHES "files found in [^\n]*/corpus/${name}\n" OR NOT text MATCHES "Done [0-9]+ runs")
            message(FATAL_ERROR "${log} does not show a finished run of the ${name} target:\n${text}")
        endif()
    endforeach()
endforeach()
