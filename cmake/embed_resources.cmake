# ll_embed_resources(TARGET <target> RESOURCES <type> <number> <file> [<type> <number> <file>...])
#
# Links the files into <target> (an executable or shared library) so that
# ui::findResource(type, number) finds their bytes; once per target. The files are taken as they
# are at build time; changing one rebuilds what embeds it. Relative file names count from the
# calling CMakeLists.txt's folder. Targets using it link ll_ui.
#
# A type is an upper-case name (letters, digits and _, a letter first) to which the Windows
# resource compiler gives no meaning of its own, or ICON: the program's icon, an image the
# toolkit decodes on POSIX (PNG) and an .ico file on Windows, where it becomes a real icon
# resource (an icon group and its images). A number is a Windows resource id, 1 to 65535.
#
# POSIX: a generated source pulls each file in with the assembler's .incbin and registers it
# before main() runs (a static library could drop it). Windows: a generated resource script,
# compiled by windres, makes each file a Win32 resource of its type and number.
#
# ll_embed_program_manifest(TARGET <target>)
#
# Windows: embeds the program's executable manifest (RT_MANIFEST 1,
# shell/resources/LoginLoader.exe.manifest.in), its @LL_MANIFEST_ARCHITECTURE@ filled with the
# build's processor (x86 or amd64). POSIX: nothing; the POSIX build never asks for elevation.

if(WIN32)
  enable_language(RC)
endif()

# What the resource compiler reads as a type of its own (or as a statement) instead of a name.
set(LL_RC_RESERVED_TYPES
  ACCELERATORS ANICURSOR ANIICON BITMAP CURSOR DIALOG DIALOGEX DLGINCLUDE DLGINIT FONT FONTDIR
  HTML LANGUAGE MANIFEST MENU MENUEX MESSAGETABLE PLUGPLAY RCDATA STRINGTABLE TEXTINCLUDE TOOLBAR
  TYPELIB VERSION VERSIONINFO VXD CHARACTERISTICS)

# A file name as a string of the resource script: a quote doubled, a backslash escaped.
function(_ll_rc_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# A file name as an assembler string inside a C++ string literal.
function(_ll_asm_string out value)
  foreach(pass 1 2)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
  endforeach()
  set(${out} "\\\"${value}\\\"" PARENT_SCOPE)
endfunction()

function(ll_embed_resources)
  cmake_parse_arguments(E "" "TARGET" "RESOURCES" ${ARGN})
  if(NOT E_TARGET)
    message(FATAL_ERROR "ll_embed_resources: TARGET missing")
  endif()
  get_target_property(done ${E_TARGET} LL_EMBEDDED_RESOURCES)
  if(done)
    message(FATAL_ERROR "ll_embed_resources: ${E_TARGET} has its resources already; name them all in one call")
  endif()
  set_target_properties(${E_TARGET} PROPERTIES LL_EMBEDDED_RESOURCES ON)
  list(LENGTH E_RESOURCES n)
  math(EXPR rest "${n} % 3")
  if(n EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "ll_embed_resources: RESOURCES takes triples <type> <number> <file>")
  endif()
  string(MAKE_C_IDENTIFIER "${E_TARGET}" id)
  set(asm "")
  set(regs "")
  set(script "")
  set(files "")
  set(seen "")
  set(i 0)
  while(i LESS n)
    math(EXPR j1 "${i} + 1")
    math(EXPR j2 "${i} + 2")
    list(GET E_RESOURCES ${i} type)
    list(GET E_RESOURCES ${j1} number)
    list(GET E_RESOURCES ${j2} file)
    if(NOT number MATCHES "^[1-9][0-9]*$" OR number GREATER 65535)
      message(FATAL_ERROR "ll_embed_resources: resource number '${number}' is not a number from 1 to 65535")
    endif()
    if(NOT type MATCHES "^[A-Z][A-Z0-9_]*$")
      message(FATAL_ERROR "ll_embed_resources: resource type '${type}' must be upper-case letters, digits and _, a letter first")
    endif()
    if(type IN_LIST LL_RC_RESERVED_TYPES)
      message(FATAL_ERROR "ll_embed_resources: resource type '${type}' means something else to the Windows resource compiler")
    endif()
    if("${type} ${number}" IN_LIST seen)
      message(FATAL_ERROR "ll_embed_resources: ${type} ${number} is named twice")
    endif()
    list(APPEND seen "${type} ${number}")
    # CMake takes a backslash for a folder separator, and a resource script cannot hold a line end.
    if(file MATCHES "[\\\\\n\r]")
      message(FATAL_ERROR "ll_embed_resources: '${file}': backslashes and line ends are not supported in file names")
    endif()
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND files "${file}")
    if(WIN32)
      _ll_rc_string(quoted "${file}")
      string(APPEND script "${number} ${type} ${quoted}\n")
    else()
      _ll_asm_string(quoted "${file}")
      set(sym "ll_resource_${id}_${i}")
      string(APPEND asm
        "    \".globl ${sym}\\n.hidden ${sym}\\n.balign 16\\n${sym}:\\n.incbin ${quoted}\\n\"\n"
        "    \".globl ${sym}_end\\n.hidden ${sym}_end\\n${sym}_end:\\n.byte 0\\n\"\n")
      string(APPEND regs
        "extern \"C\" const unsigned char ${sym}[];\n"
        "extern \"C\" const unsigned char ${sym}_end[];\n"
        "const Registration ${sym}_reg(\"${type}\", ${number}, ${sym}, ${sym}_end);\n")
    endif()
    math(EXPR i "${i} + 3")
  endwhile()
  if(WIN32)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_resources.rc")
    # Language neutral: FindResourceW looks there first, whatever the system's language.
    file(CONFIGURE OUTPUT "${out}" CONTENT "// Generated by ll_embed_resources for @E_TARGET@; do not edit.
LANGUAGE 0, 0
@script@" @ONLY)
  else()
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_resources.cpp")
    file(CONFIGURE OUTPUT "${out}" CONTENT [=[// Generated by ll_embed_resources for @E_TARGET@; do not edit.
#include <cstddef>
#include <span>

#include "platform/ui/resources.h"

// The bytes of each file, with one zero byte after it (so a text resource ends in a zero).
asm(".pushsection .rodata\n"
@asm@    ".popsection\n");

namespace {

struct Registration {
    Registration(const char* type, int number, const unsigned char* begin, const unsigned char* end) {
        ui::registerResource(type, number,
                             std::span(reinterpret_cast<const std::byte*>(begin), static_cast<std::size_t>(end - begin)));
    }
};

@regs@
}  // namespace
]=] @ONLY)
  endif()
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${files}")
  target_sources(${E_TARGET} PRIVATE "${out}")
endfunction()

function(ll_embed_program_manifest)
  cmake_parse_arguments(M "" "TARGET" "" ${ARGN})
  if(NOT M_TARGET)
    message(FATAL_ERROR "ll_embed_program_manifest: TARGET missing")
  endif()
  if(NOT WIN32)
    return()
  endif()
  # Side-by-side activation takes only an assembly of the program's own processor.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(LL_MANIFEST_ARCHITECTURE amd64)
  else()
    set(LL_MANIFEST_ARCHITECTURE x86)
  endif()
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${M_TARGET}.exe.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/shell/resources/LoginLoader.exe.manifest.in" "${manifest}" @ONLY)
  _ll_rc_string(quoted "${manifest}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${M_TARGET}_manifest.rc")
  # 24 is RT_MANIFEST; id 1 is the manifest the loader reads when it starts an executable.
  file(CONFIGURE OUTPUT "${out}" CONTENT "// Generated by ll_embed_program_manifest for @M_TARGET@; do not edit.
LANGUAGE 0, 0
1 24 @quoted@
" @ONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${manifest}")
  target_sources(${M_TARGET} PRIVATE "${out}")
endfunction()
