# reviv_windows_dll(<target> <file name> <def file>)
#
# Makes <target> the Windows DLL <file name>.dll whose exports are exactly the
# names of <def file>. The def file lists each __stdcall function twice, as
#     _f@8 = f@8      (the decorated name callers import)
#     f = f@8         (the plain name for GetProcAddress)
# The import library the linker writes would bind callers' references (f@8) to
# no export at all, so it is replaced by one from dlltool -k, whose f@8 binds to
# the plain export f.
#
# x86-64 has one calling convention and no decoration: there the DLL exports
# the plain names alone, from a def file made out of <def file>'s indented
# entries that are not decorated (f, or f = f@8).
function(reviv_windows_dll target name def)
  # No link time in the PE header: one commit gives the same DLL every time.
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(STRINGS ${def} plain REGEX "^[ \t]+[A-Za-z][A-Za-z0-9_]*([ \t]*=.*)?$")
    set(plain_def "LIBRARY ${name}.dll\nEXPORTS\n")
    foreach(line IN LISTS plain)
      string(REGEX REPLACE "^[ \t]+([A-Za-z][A-Za-z0-9_]*).*" "\\1" symbol "${line}")
      string(APPEND plain_def "    ${symbol}\n")
    endforeach()
    set(plain_def_file ${CMAKE_CURRENT_BINARY_DIR}/${name}-x64.def)
    file(WRITE ${plain_def_file} "${plain_def}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" IMPORT_PREFIX "lib"
                          LINK_DEPENDS ${plain_def_file})
    target_sources(${target} PRIVATE ${plain_def_file})
    return()
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" IMPORT_PREFIX "lib"
                        LINK_DEPENDS ${def})
  target_sources(${target} PRIVATE ${def})
  # The kit ships the .def the DLL was linked with.
  configure_file(${def} ${PROJECT_BINARY_DIR}/${name}.def COPYONLY)
  file(STRINGS ${def} decorated REGEX "^[ \t]*_[A-Za-z0-9_]+@[0-9]+[ \t]*=")
  if(NOT decorated)
    return()
  endif()
  set(import_def "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(line IN LISTS decorated)
    string(REGEX REPLACE "^[ \t]*_([A-Za-z0-9_]+@[0-9]+).*" "\\1" symbol "${line}")
    string(APPEND import_def "    ${symbol}\n")
  endforeach()
  set(import_def_file ${CMAKE_CURRENT_BINARY_DIR}/${name}-import.def)
  file(WRITE ${import_def_file} "${import_def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  # dlltool names the library's symbols after the path given to -l: a bare
  # file name keeps the build folder out of them.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d ${import_def_file} -D ${name}.dll -l $<TARGET_LINKER_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# reviv_windows_version(<target> <file name> <description>)
#
# Gives the DLL <file name>.dll a VERSIONINFO resource made at configure time
# from the project's version: what Explorer's properties and
# GetFileVersionInfo show. REVIV_RC_LANGUAGE is the language of the build.
set(REVIV_RC_LANGUAGE "0409" CACHE STRING "Language id of the DLLs' version resource, 4 hex digits (0409: US English)")
function(reviv_windows_version target name description)
  set(REVIV_RC_NAME ${name})
  set(REVIV_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
