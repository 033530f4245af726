# Configures (once), builds and runs the simulator's fuzz target for a bounded time.
# Called by the ctest `nodeq_sim.fuzz` with:
#   -DFUZZ_SOURCE_DIR=<sim/fuzz> -DFUZZ_BUILD_DIR=<dir> -DCLANGXX=<clang++>
#   -DGENERATED_INCLUDE_DIR=<build/generated> -DSECONDS=<run time>

foreach(var FUZZ_SOURCE_DIR FUZZ_BUILD_DIR CLANGXX GENERATED_INCLUDE_DIR SECONDS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_fuzz.cmake: ${var} is not set")
    endif()
endforeach()

if(NOT EXISTS ${FUZZ_BUILD_DIR}/build.ninja)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${FUZZ_SOURCE_DIR} -B ${FUZZ_BUILD_DIR} -G Ninja
                -DCMAKE_CXX_COMPILER=${CLANGXX}
                -DOSTREL_GENERATED_INCLUDE_DIR=${GENERATED_INCLUDE_DIR}
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "configuring the fuzz build failed")
    endif()
endif()
# A few jobs only: the machine runs the rest of the tests meanwhile.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${FUZZ_BUILD_DIR} -j 4 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the fuzz target failed")
endif()

# New inputs go to a working corpus in the build directory; the committed seeds are only read.
set(work ${FUZZ_BUILD_DIR}/corpus)
file(MAKE_DIRECTORY ${work})
execute_process(
    COMMAND ${FUZZ_BUILD_DIR}/fuzz_requests
            -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=2048 -max_len=4096
            -dict=${FUZZ_SOURCE_DIR}/requests.dict -print_final_stats=1
            ${work} ${FUZZ_SOURCE_DIR}/corpus
    WORKING_DIRECTORY ${FUZZ_BUILD_DIR}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the fuzz target found a failing input (exit ${rc}); see crash-* in ${FUZZ_BUILD_DIR}")
endif()
