# Configures (once), builds and runs a libFuzzer target for a bounded time, in a clang build
# tree of its own. Called by the ctests `ostrelc.fuzz` and `nodeq_sim.fuzz` with:
#   -DFUZZ_SOURCE_DIR=<the target's folder> -DFUZZ_BUILD_DIR=<dir> -DCLANGXX=<clang++>
#   -DFUZZ_TARGET=<executable> -DFUZZ_DICT=<dictionary file name in FUZZ_SOURCE_DIR>
#   -DSECONDS=<run time>
#   [-DCONFIGURE_ARGS=<cache definitions for the fuzz build, ;-separated>]
#   [-DBUILD_JOBS=<n>] [-DEXTRA_ARGS=<libFuzzer flags, ;-separated>]
#   [-DLSAN_SUPPRESSIONS=<LeakSanitizer suppressions file>]

foreach(var FUZZ_SOURCE_DIR FUZZ_BUILD_DIR CLANGXX FUZZ_TARGET FUZZ_DICT SECONDS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "RunFuzz.cmake: ${var} is not set")
    endif()
endforeach()

if(NOT EXISTS ${FUZZ_BUILD_DIR}/build.ninja)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${FUZZ_SOURCE_DIR} -B ${FUZZ_BUILD_DIR} -G Ninja
                -DCMAKE_CXX_COMPILER=${CLANGXX} ${CONFIGURE_ARGS}
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "configuring the fuzz build failed")
    endif()
endif()
set(jobs)
if(DEFINED BUILD_JOBS)
    set(jobs -j ${BUILD_JOBS})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${FUZZ_BUILD_DIR} ${jobs} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the fuzz target failed")
endif()

# New inputs go to a working corpus in the build directory; the committed seeds are only read.
set(work ${FUZZ_BUILD_DIR}/corpus)
file(MAKE_DIRECTORY ${work})
set(env)
if(DEFINED LSAN_SUPPRESSIONS)
    set(env ${CMAKE_COMMAND} -E env
            LSAN_OPTIONS=suppressions=${LSAN_SUPPRESSIONS}:print_suppressions=0)
endif()
execute_process(
    COMMAND ${env} ${FUZZ_BUILD_DIR}/${FUZZ_TARGET}
            -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=2048 -max_len=4096
            -dict=${FUZZ_SOURCE_DIR}/${FUZZ_DICT} -print_final_stats=1 ${EXTRA_ARGS}
            ${work} ${FUZZ_SOURCE_DIR}/corpus
    WORKING_DIRECTORY ${FUZZ_BUILD_DIR}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the fuzz target found a failing input (exit ${rc}); see crash-* in ${FUZZ_BUILD_DIR}")
endif()
