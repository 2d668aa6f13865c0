# One long run of one fuzz target, in parallel jobs, with its logs in a folder of its own: libFuzzer's
# jobs write fuzz-N.log into the working directory, so two targets run in one folder would overwrite
# each other's logs. The folder is emptied first, so the logs there are this run's.
# cmake -DFUZZER=binary -DLOGS=dir -DSECONDS=n -DJOBS=n -DARTIFACTS=dir/ "-DINPUTS=corpus;seeds"
#       -P long_run.cmake

get_filename_component(name "${FUZZER}" NAME)
file(REMOVE_RECURSE "${LOGS}")
file(MAKE_DIRECTORY "${LOGS}")
message(STATUS "${name}: ${SECONDS} s in ${JOBS} jobs, logs in ${LOGS}")
execute_process(
    COMMAND "${FUZZER}" -artifact_prefix=${ARTIFACTS} -max_len=65536 -rss_limit_mb=4096 -timeout=20
            -max_total_time=${SECONDS} -jobs=${JOBS} -workers=${JOBS} ${INPUTS}
    WORKING_DIRECTORY "${LOGS}"
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} stopped with ${rc}: see ${LOGS} and the inputs in ${ARTIFACTS}")
endif()
