# The REVIV kit for Windows as a CMake package:
#   find_package(reviv CONFIG REQUIRED)      # CMAKE_PREFIX_PATH=<the kit's folder>
#   target_link_libraries(app PRIVATE Reviv::reviv)
# Reviv::reviv (REVIV.dll, which brings Reviv::rudoz, RUDOZ.dll) with the
# import libraries of lib/: REVIV.lib for Visual C++, libREVIV.dll.a for MinGW.
# The program ships both DLLs beside itself (bin/).
get_filename_component(_reviv_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

function(_reviv_import target dll)
  if(TARGET Reviv::${target})
    return()
  endif()
  if(MSVC)
    set(implib "${_reviv_prefix}/lib/${dll}.lib")
  else()
    set(implib "${_reviv_prefix}/lib/lib${dll}.dll.a")
  endif()
  add_library(Reviv::${target} SHARED IMPORTED)
  set_target_properties(Reviv::${target} PROPERTIES
    IMPORTED_LOCATION "${_reviv_prefix}/bin/${dll}.dll"
    IMPORTED_IMPLIB "${implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_reviv_prefix}/include")
endfunction()

_reviv_import(rudoz RUDOZ)
_reviv_import(reviv REVIV)
set_property(TARGET Reviv::reviv PROPERTY INTERFACE_LINK_LIBRARIES Reviv::rudoz)
unset(_reviv_prefix)
