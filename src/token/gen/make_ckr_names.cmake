# Writes the rows of the CK_RV name table from a PKCS#11 header:
#
#   cmake -DHEADER=.../p11-kit/pkcs11.h -DOUTPUT=.../ckr_names.inc -P make_ckr_names.cmake
#
# One row "{CKR_NAME, "CKR_NAME"}," per value, ascending; of the names that
# share a value (an alias, a renamed code) the one the header gives first. The
# value of a row is the header's own macro, so the compiler, not this script,
# has the last word on it (ckr_names.h checks the order). CKR_VENDOR_DEFINED is
# the start of the vendors' range, not a code: the lookup names that range itself.
cmake_minimum_required(VERSION 3.25)

if(NOT HEADER OR NOT OUTPUT)
  message(FATAL_ERROR "make_ckr_names: HEADER and OUTPUT are required")
endif()

file(STRINGS "${HEADER}" defines REGEX "^[ \t]*#[ \t]*define[ \t]+CKR_[A-Za-z0-9_]+[ \t]")
if(NOT defines)
  message(FATAL_ERROR "make_ckr_names: no CKR_ define in ${HEADER}")
endif()

# A value as 20 decimal digits, so that the text order of the keys is the order of the values.
function(padded value out)
  string(LENGTH "${value}" length)
  math(EXPR zeros "20 - ${length}")
  string(REPEAT "0" ${zeros} pad)
  set(${out} "${pad}${value}" PARENT_SCOPE)
endfunction()

set(keys "")
set(index 0)
foreach(line IN LISTS defines)
  if(NOT line MATCHES "define[ \t]+(CKR_[A-Za-z0-9_]+)[ \t]+(.*)$")
    message(FATAL_ERROR "make_ckr_names: cannot read '${line}'")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "/\\*.*\\*/|//.*$" "" text "${text}")
  string(STRIP "${text}" text)
  if(name STREQUAL "CKR_VENDOR_DEFINED")
    continue()
  endif()
  if(text MATCHES "^\\(?(0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*\\)?$")
    math(EXPR value "${CMAKE_MATCH_1}")
  elseif(text MATCHES "^\\(?(CKR_[A-Za-z0-9_]+)\\)?$")
    # Another name for a code defined above.
    set(value "${value_${CMAKE_MATCH_1}}")
  else()
    set(value "")
  endif()
  if(value STREQUAL "")
    message(FATAL_ERROR "make_ckr_names: ${name} has a value this script does not read: '${text}'")
  endif()
  set(value_${name} "${value}")
  padded("${value}" key)
  padded("${index}" order)
  list(APPEND keys "${key}:${order}:${name}")
  math(EXPR index "${index} + 1")
endforeach()
list(SORT keys)

set(rows "// Made by make_ckr_names.cmake from ${HEADER}; do not edit.\n")
set(previous "")
foreach(key IN LISTS keys)
  string(REPLACE ":" ";" fields "${key}")
  list(GET fields 0 value)
  list(GET fields 2 name)
  if(value STREQUAL previous)
    continue()
  endif()
  set(previous "${value}")
  string(APPEND rows "{${name}, \"${name}\"},\n")
endforeach()

# Written only when it changes: what includes it is not rebuilt for nothing.
file(WRITE "${OUTPUT}.tmp" "${rows}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
