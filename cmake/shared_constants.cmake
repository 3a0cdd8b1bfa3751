# Constants that the native side and the web interface share live in JSON files that the interface
# imports directly; these functions turn them into C++ declarations at configure time, so the two
# sides cannot drift. CMake's JSON reader hands an object's members back sorted by name, so a list
# whose order matters says in its file what orders it.

# The member names of the object `group` of `json`, sorted.
function(varnello_member_names out_var json group)
  string(JSON count LENGTH "${json}" ${group})
  set(names "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name MEMBER "${json}" ${group} ${i})
      list(APPEND names "${name}")
    endforeach()
  endif()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# `name` (camelCase in the shared files) as a C++ name (snake_case).
function(varnello_snake_case out_var name)
  string(REGEX REPLACE "([A-Z])" "_\\1" name "${name}")
  string(TOLOWER "${name}" name)
  set(${out_var} "${name}" PARENT_SCOPE)
endfunction()

# `value` as a C++ string literal. The shared files hold plain text: a quote, a backslash or a
# control character would need escaping that no constant needs yet, so it stops the configuration.
function(varnello_string_literal out_var value)
  if(value MATCHES "[\"\\\\\n\r\t]")
    message(FATAL_ERROR "a shared constant holds a character that needs escaping: ${value}")
  endif()
  set(${out_var} "\"${value}\"" PARENT_SCOPE)
endfunction()

# `value` of JSON type `type` as a C++ literal: a string as text, a number as it is.
function(varnello_literal out_var type value)
  if(type STREQUAL "STRING")
    varnello_string_literal(value "${value}")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# Appends to `out_var` the declaration of a std::array `name` of `element_cxx` holding `items` (a
# CMake list of C++ initialisers).
function(varnello_append_array out_var element_cxx name items)
  list(LENGTH items count)
  list(JOIN items ",\n    " joined)
  set(body "${${out_var}}")
  string(APPEND body "inline constexpr std::array<${element_cxx}, ${count}> ${name}{{\n    ${joined},\n}};\n")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# Appends to `out_var` one `inline constexpr` line per member of each object group of `json`
# (the groups are the further arguments): a string becomes a std::string_view, a number a
# std::int64_t.
function(varnello_scalar_constants out_var json)
  set(body "${${out_var}}")
  foreach(group ${ARGN})
    varnello_member_names(names "${json}" ${group})
    foreach(name ${names})
      string(JSON type TYPE "${json}" ${group} ${name})
      string(JSON value GET "${json}" ${group} ${name})
      varnello_snake_case(cxx_name "${name}")
      varnello_literal(literal ${type} "${value}")
      if(type STREQUAL "STRING")
        string(APPEND body "inline constexpr std::string_view ${cxx_name} = ${literal};\n")
      else()
        string(APPEND body "inline constexpr std::int64_t ${cxx_name} = ${literal};\n")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# Appends to `out_var` a std::array `array_cxx` of the string values of the object `group`, in the
# order of their names.
function(varnello_value_list out_var json group array_cxx)
  set(body "${${out_var}}")
  varnello_member_names(names "${json}" ${group})
  set(values "")
  foreach(name ${names})
    string(JSON value GET "${json}" ${group} ${name})
    varnello_string_literal(literal "${value}")
    list(APPEND values "${literal}")
  endforeach()
  varnello_append_array(body std::string_view ${array_cxx} "${values}")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# Appends to `out_var` a std::array `array_cxx` of `struct_cxx` with one element per member of the
# object `group` (in the order of their names): the member's name, then its fields (the further
# arguments) in that order.
function(varnello_record_list out_var json group struct_cxx array_cxx)
  set(body "${${out_var}}")
  varnello_member_names(names "${json}" ${group})
  set(rows "")
  foreach(name ${names})
    varnello_string_literal(row "${name}")
    foreach(field ${ARGN})
      string(JSON type TYPE "${json}" ${group} ${name} ${field})
      string(JSON value GET "${json}" ${group} ${name} ${field})
      varnello_literal(value ${type} "${value}")
      string(APPEND row ", ${value}")
    endforeach()
    list(APPEND rows "{${row}}")
  endforeach()
  varnello_append_array(body ${struct_cxx} ${array_cxx} "${rows}")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# Appends to `out_var` two std::arrays from the object `group` of `json`, whose members map names
# to whole numbers: `names_cxx` holds the names and `numbers_cxx` the numbers, both ordered by
# number (the order of a list whose numbers rise with it; two members with one number stop the
# configuration).
function(varnello_ordered_constants out_var json group names_cxx numbers_cxx)
  varnello_member_names(members "${json}" ${group})
  set(keyed "")
  foreach(name ${members})
    string(JSON number GET "${json}" ${group} ${name})
    if(NOT number MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${group}.${name} is not a whole number: ${number}")
    endif()
    # Zero-padded, so that the text order is the number order.
    string(LENGTH "${number}" digits)
    math(EXPR pad "20 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND keyed "${zeros}${number}:${name}")
  endforeach()
  list(SORT keyed)
  set(names "")
  set(numbers "")
  set(previous "")
  foreach(entry ${keyed})
    string(REGEX MATCH "^0*([0-9]+):(.*)$" matched "${entry}")
    if(CMAKE_MATCH_1 STREQUAL previous)
      message(FATAL_ERROR "two members of ${group} share the number ${previous}")
    endif()
    set(previous "${CMAKE_MATCH_1}")
    varnello_string_literal(literal "${CMAKE_MATCH_2}")
    list(APPEND numbers "${CMAKE_MATCH_1}")
    list(APPEND names "${literal}")
  endforeach()
  set(body "${${out_var}}")
  varnello_append_array(body std::string_view ${names_cxx} "${names}")
  varnello_append_array(body std::int64_t ${numbers_cxx} "${numbers}")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# The text of the shared file `json_file`; the configuration reruns when it changes.
function(varnello_read_shared_file out_var json_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_file})
  file(READ ${json_file} text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Writes the header generated from `json_file`: `body` in the namespace `namespace_cxx`. It is
# rewritten only when its text changes, so nothing rebuilds for nothing.
function(varnello_constants_header header json_file namespace_cxx body)
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${json_file})
  set(text "#pragma once\n// Generated from ${source} at configure time. Do not edit.\n\n")
  string(APPEND text "#include <array>\n#include <cstdint>\n#include <string_view>\n\n")
  string(APPEND text "namespace ${namespace_cxx} {\n\n${body}\n}  // namespace ${namespace_cxx}\n")
  file(CONFIGURE OUTPUT ${header} CONTENT "${text}" @ONLY)
endfunction()
