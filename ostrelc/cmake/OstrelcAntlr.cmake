# ANTLR 4 for the ostrelC grammar: the tool that generates the C++ lexer and
# parser at build time, and the C++ runtime they run on.
#
# Pinned versions (what the error-message tests were written against):
#   tool    4.7.2  (Debian package `antlr4`)
#   runtime 4.9    (Debian package `libantlr4-runtime-dev`)
# Set OSTRELC_ANTLR_VERSION_CHECK=OFF to build with other versions anyway.

option(OSTRELC_ANTLR_VERSION_CHECK "Require the pinned ANTLR tool and runtime versions" ON)
set(OSTRELC_ANTLR_TOOL_VERSION 4.7.2)
set(OSTRELC_ANTLR_RUNTIME_VERSION 4.9)

find_program(OSTRELC_ANTLR4_TOOL NAMES antlr4 REQUIRED
             DOC "ANTLR 4 parser generator (the antlr4 launcher script)")
find_package(antlr4-runtime REQUIRED CONFIG)

if(NOT DEFINED CACHE{OSTRELC_ANTLR4_TOOL_REPORTED_VERSION})
    execute_process(COMMAND ${OSTRELC_ANTLR4_TOOL}
                    OUTPUT_VARIABLE _antlr_banner ERROR_VARIABLE _antlr_banner
                    RESULT_VARIABLE _antlr_rc)
    string(REGEX MATCH "Version ([0-9.]+)" _antlr_match "${_antlr_banner}")
    set(OSTRELC_ANTLR4_TOOL_REPORTED_VERSION "${CMAKE_MATCH_1}" CACHE INTERNAL "")
endif()

if(OSTRELC_ANTLR_VERSION_CHECK)
    if(NOT OSTRELC_ANTLR4_TOOL_REPORTED_VERSION STREQUAL OSTRELC_ANTLR_TOOL_VERSION)
        message(FATAL_ERROR
            "ostrelc: ANTLR tool ${OSTRELC_ANTLR4_TOOL} reports version "
            "'${OSTRELC_ANTLR4_TOOL_REPORTED_VERSION}', expected ${OSTRELC_ANTLR_TOOL_VERSION} "
            "(-DOSTRELC_ANTLR_VERSION_CHECK=OFF to try anyway)")
    endif()
    if(NOT ANTLR_VERSION VERSION_EQUAL OSTRELC_ANTLR_RUNTIME_VERSION)
        message(FATAL_ERROR
            "ostrelc: ANTLR C++ runtime ${ANTLR_VERSION} found, expected "
            "${OSTRELC_ANTLR_RUNTIME_VERSION} (-DOSTRELC_ANTLR_VERSION_CHECK=OFF to try anyway)")
    endif()
endif()

# The runtime's package config defines antlr4_shared/antlr4_static without
# include directories; give them their headers as a system include so that
# warnings inside the runtime headers do not show up in our builds. An
# executable whose OSTRELC_STATIC_ANTLR property is ON links the static
# runtime (the `ostrelc` command: no relocations of the shared library at
# start, direct calls into the runtime), every other one the shared runtime.
if(NOT TARGET ostrelc_antlr4_runtime)
    add_library(ostrelc_antlr4_runtime INTERFACE)
    target_include_directories(ostrelc_antlr4_runtime SYSTEM INTERFACE ${ANTLR4_INCLUDE_DIR})
    target_link_libraries(ostrelc_antlr4_runtime INTERFACE
        $<IF:$<BOOL:$<TARGET_PROPERTY:OSTRELC_STATIC_ANTLR>>,antlr4_static,antlr4_shared>)
endif()

# ostrelc_generate_parser(<grammar.g4> <output dir> <sources variable>)
# Generates the C++ lexer, parser and visitor (namespace ostrelc_parser) at
# build time and returns the generated .cpp files in <sources variable>.
function(ostrelc_generate_parser grammar out_dir sources_var)
    get_filename_component(_name ${grammar} NAME_WE)
    set(_outputs
        ${out_dir}/${_name}Lexer.cpp ${out_dir}/${_name}Lexer.h
        ${out_dir}/${_name}Parser.cpp ${out_dir}/${_name}Parser.h
        ${out_dir}/${_name}Visitor.cpp ${out_dir}/${_name}Visitor.h
        ${out_dir}/${_name}BaseVisitor.cpp ${out_dir}/${_name}BaseVisitor.h)
    add_custom_command(
        OUTPUT ${_outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
        COMMAND ${OSTRELC_ANTLR4_TOOL} -Dlanguage=Cpp -visitor -no-listener
                -package ostrelc_parser -Xexact-output-dir -o ${out_dir} ${grammar}
        DEPENDS ${grammar}
        COMMENT "Generating the ostrelC lexer and parser (ANTLR ${OSTRELC_ANTLR4_TOOL_REPORTED_VERSION})"
        VERBATIM)
    set(_cpp ${_outputs})
    list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
    set(${sources_var} ${_cpp} PARENT_SCOPE)
endfunction()
