# Settings that list 64-digit hexadecimal values (keys, certificate fingerprints), and the
# generated headers that hand them to the program.

# ll_hex_values(<out> <setting> <what> [COLONS] VALUES <value>...): the values, each stripped
# (and its ':' dropped with COLONS), checked to be 64 hexadecimal digits and lower-cased. A value
# that is not stops the configure with "<setting>: '<value>' is not <what>".
function(ll_hex_values out setting what)
  cmake_parse_arguments(H "COLONS" "" "VALUES" ${ARGN})
  set(result "")
  foreach(value IN LISTS H_VALUES)
    string(STRIP "${value}" value)
    set(digits "${value}")
    if(H_COLONS)
      string(REPLACE ":" "" digits "${value}")
    endif()
    string(LENGTH "${digits}" length)
    if(NOT digits MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL 64)
      message(FATAL_ERROR "${setting}: '${value}' is not ${what}")
    endif()
    string(TOLOWER "${digits}" digits)
    list(APPEND result ${digits})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# ll_write_text_array(<header> <name> <comment> <value>...): the generated header <header>, with
# <comment> (lines that begin with "// ") and `platform::<name>`, the values as an array of texts.
# Written only when its content changes.
function(ll_write_text_array header name comment)
  set(lines "")
  foreach(value IN LISTS ARGN)
    string(APPEND lines "    \"${value}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT "#pragma once
${comment}

namespace platform {

inline constexpr const char* ${name}[] = {
${lines}};

}  // namespace platform
")
endfunction()
