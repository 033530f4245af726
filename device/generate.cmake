# Generates the C++ header and the TypeScript module of the device constants
# from device/constants.table.
#
#   cmake -DTABLE=<constants.table>
#         [-DCPP_OUT=<device_constants.h>] [-DTS_OUT=<deviceConstants.ts>]
#         [-DOSTREL_<SETTING>=<value> ...]
#         -P generate.cmake
#
# At least one of CPP_OUT / TS_OUT is required. A table entry marked `setting`
# takes its value from -DOSTREL_<NAME>=<value> when that is given and not
# empty, otherwise from the table. The whole table is checked before anything
# is written; an output file is only rewritten when its content changes.

cmake_minimum_required(VERSION 3.20)

set(_int_min -2147483648)
set(_int_max 2147483647)

function(_fail where message)
    message(FATAL_ERROR "${where}: ${message}")
endfunction()

# Parses an integer literal (decimal, optionally negative, or 0x hexadecimal)
# into out_var as a decimal; sets out_var to "" when the text is not one.
function(_parse_int text out_var)
    if(text MATCHES "^-?(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)$")
        set(value "${text}")
    elseif(text MATCHES "^0[xX][0-9A-Fa-f]+$" AND text MATCHES "^0[xX]0*[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?$")
        math(EXPR value "${text}" OUTPUT_FORMAT DECIMAL)
    else()
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    if(value LESS _int_min OR value GREATER _int_max)
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    if(value STREQUAL "-0")
        set(value 0)
    endif()
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

function(_write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if("${old}" STREQUAL "${content}")
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()

if(NOT DEFINED TABLE OR TABLE STREQUAL "")
    message(FATAL_ERROR "generate.cmake: TABLE is not set")
endif()
if(NOT EXISTS "${TABLE}")
    message(FATAL_ERROR "generate.cmake: table '${TABLE}' does not exist")
endif()
if((NOT DEFINED CPP_OUT OR CPP_OUT STREQUAL "") AND (NOT DEFINED TS_OUT OR TS_OUT STREQUAL ""))
    message(FATAL_ERROR "generate.cmake: give CPP_OUT and/or TS_OUT")
endif()

# ---------------------------------------------------------------------------
# Read and check the table
# ---------------------------------------------------------------------------
file(READ "${TABLE}" _text)
string(REPLACE "\r" "" _text "${_text}")
string(APPEND _text "\n")

set(_names "")
set(_lineno 0)
while(TRUE)
    string(FIND "${_text}" "\n" _nl)
    if(_nl EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${_text}" 0 ${_nl} _line)
    math(EXPR _next "${_nl} + 1")
    string(SUBSTRING "${_text}" ${_next} -1 _text)
    math(EXPR _lineno "${_lineno} + 1")
    set(_where "${TABLE}:${_lineno}")

    string(FIND "${_line}" "#" _hash)
    if(_hash GREATER -1)
        string(SUBSTRING "${_line}" 0 ${_hash} _line)
    endif()
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
        continue()
    endif()

    # Only these characters can form an entry; checking first also keeps list
    # separators and brackets out of the token list below.
    if(NOT _line MATCHES "^[A-Za-z0-9_.+ \t-]+$")
        _fail("${_where}" "malformed line '${_line}' (expected: NAME VALUE [setting])")
    endif()
    string(REGEX MATCHALL "[^ \t]+" _tokens "${_line}")
    list(LENGTH _tokens _count)
    set(_is_setting FALSE)
    if(_count EQUAL 3)
        list(GET _tokens 2 _marker)
        if(NOT _marker STREQUAL "setting")
            _fail("${_where}" "malformed line '${_line}' (expected: NAME VALUE [setting])")
        endif()
        set(_is_setting TRUE)
    elseif(NOT _count EQUAL 2)
        _fail("${_where}" "malformed line '${_line}' (expected: NAME VALUE [setting])")
    endif()
    list(GET _tokens 0 _name)
    list(GET _tokens 1 _raw)

    if(NOT _name MATCHES "^[A-Z][A-Z0-9_]*$")
        _fail("${_where}" "malformed name '${_name}' (upper-case letters, digits and _)")
    endif()
    if(_name IN_LIST _names)
        _fail("${_where}" "duplicate constant '${_name}' (first defined at line ${_line_of_${_name}})")
    endif()
    _parse_int("${_raw}" _value)
    if(_value STREQUAL "")
        _fail("${_where}" "value '${_raw}' of ${_name} is not a 32-bit integer (decimal or 0x hex)")
    endif()

    set(_note "")
    if(_is_setting)
        set(_note "setting: table default (override with OSTREL_${_name})")
        if(DEFINED OSTREL_${_name} AND NOT "${OSTREL_${_name}}" STREQUAL "")
            _parse_int("${OSTREL_${_name}}" _value)
            if(_value STREQUAL "")
                _fail("OSTREL_${_name}" "value '${OSTREL_${_name}}' is not an integer")
            endif()
            set(_note "setting: from OSTREL_${_name}")
        endif()
        if(_value LESS 0 OR _value GREATER 65535)
            _fail("${_where}" "setting ${_name} = ${_value} is not a 16-bit register value")
        endif()
    endif()

    list(APPEND _names "${_name}")
    set(_line_of_${_name} ${_lineno})
    set(_value_of_${_name} ${_value})
    set(_note_of_${_name} "${_note}")
endwhile()

list(LENGTH _names _total)
if(_total EQUAL 0)
    message(FATAL_ERROR "${TABLE}: the table holds no constants")
endif()

set(_banner "generated from device/constants.table — do not edit")

# ---------------------------------------------------------------------------
# C++ header
# ---------------------------------------------------------------------------
if(DEFINED CPP_OUT AND NOT CPP_OUT STREQUAL "")
    set(_decls "")
    set(_rows "")
    foreach(_name IN LISTS _names)
        set(_comment "")
        if(NOT _note_of_${_name} STREQUAL "")
            set(_comment " // ${_note_of_${_name}}")
        endif()
        string(APPEND _decls "inline constexpr int ${_name} = ${_value_of_${_name}};${_comment}\n")
        string(APPEND _rows "    {\"${_name}\", ${_name}},\n")
    endforeach()

    set(_cpp "// ${_banner}\n")
    string(APPEND _cpp [=[
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace device {

]=])
    string(APPEND _cpp "${_decls}")
    string(APPEND _cpp [=[

// One named constant of the table.
struct Constant {
    std::string_view name;
    int value;
};

// Every constant, in table order.
]=])
    string(APPEND _cpp "inline constexpr std::array<Constant, ${_total}> kAllConstants{{\n")
    string(APPEND _cpp "${_rows}")
    string(APPEND _cpp [=[
}};

// The value of the constant with this exact name, if there is one.
constexpr std::optional<int> find(std::string_view name) {
    for (const Constant& constant : kAllConstants) {
        if (constant.name == name) {
            return constant.value;
        }
    }
    return std::nullopt;
}

} // namespace device
]=])
    _write_if_changed("${CPP_OUT}" "${_cpp}")
endif()

# ---------------------------------------------------------------------------
# TypeScript module
# ---------------------------------------------------------------------------
if(DEFINED TS_OUT AND NOT TS_OUT STREQUAL "")
    set(_entries "")
    set(_order "")
    foreach(_name IN LISTS _names)
        set(_comment "")
        if(NOT _note_of_${_name} STREQUAL "")
            set(_comment " // ${_note_of_${_name}}")
        endif()
        string(APPEND _entries "  ${_name}: ${_value_of_${_name}},${_comment}\n")
        string(APPEND _order "  '${_name}',\n")
    endforeach()

    set(_ts "// ${_banner}\n\n")
    string(APPEND _ts "export const DeviceConstants = Object.freeze({\n")
    string(APPEND _ts "${_entries}")
    string(APPEND _ts "} as const);\n\n")
    string(APPEND _ts "export type DeviceConstantName = keyof typeof DeviceConstants;\n\n")
    string(APPEND _ts "/** Every constant name, in table order. */\n")
    string(APPEND _ts "export const DEVICE_CONSTANT_ORDER: readonly DeviceConstantName[] = Object.freeze([\n")
    string(APPEND _ts "${_order}")
    string(APPEND _ts "] as const);\n")
    _write_if_changed("${TS_OUT}" "${_ts}")
endif()
