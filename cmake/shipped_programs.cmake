# Programs as they ship: with LL_STRIP_PROGRAMS (on in the Windows presets) a program made with
# ll_ship_stripped(TARGET t) loses its symbols and DWARF sections after every link, and its
# unstripped twin (the same file before stripping, same name) is kept in
# <build>/unstripped/, outside bin/, so it never goes into a game folder or a release with the
# programs. A crash dump of the shipped program is read with the twin: the debugger is pointed at
# that folder (README.md, "Reading a crash dump"). The twin is the very link output, so its code
# and addresses are the shipped program's.
option(LL_STRIP_PROGRAMS "Strip the shipped programs, keeping unstripped twins in <build>/unstripped" OFF)
set(LL_UNSTRIPPED_DIR "${CMAKE_BINARY_DIR}/unstripped")

function(ll_ship_stripped)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET" "")
  if(NOT ARG_TARGET OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ll_ship_stripped(TARGET <target>)")
  endif()
  if(NOT LL_STRIP_PROGRAMS)
    return()
  endif()
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "LL_STRIP_PROGRAMS needs a strip tool for this toolchain (CMAKE_STRIP)")
  endif()
  add_custom_command(TARGET ${ARG_TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${LL_UNSTRIPPED_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${ARG_TARGET}>" "${LL_UNSTRIPPED_DIR}/$<TARGET_FILE_NAME:${ARG_TARGET}>"
    COMMAND ${CMAKE_STRIP} --strip-all "$<TARGET_FILE:${ARG_TARGET}>"
    COMMENT "Stripping $<TARGET_FILE_NAME:${ARG_TARGET}> (unstripped twin in ${LL_UNSTRIPPED_DIR})"
    VERBATIM)
endfunction()
