# cmake --install build --prefix DIR: both libraries, the headers, the tool,
# a pkg-config file and a CMake package (find_package(Reviv) or find_package(reviv)
# -> Reviv::reviv, Reviv::rudoz).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(rudoz PROPERTIES EXPORT_NAME rudoz)
set_target_properties(reviv PROPERTIES EXPORT_NAME reviv INSTALL_RPATH "$ORIGIN")
install(TARGETS reviv rudoz EXPORT RevivTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/reviv.h include/rudoz.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET reviv_cli)
  set_target_properties(reviv_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS reviv_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT RevivTargets NAMESPACE Reviv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Reviv)
configure_package_config_file(cmake/RevivConfig.cmake.in ${PROJECT_BINARY_DIR}/RevivConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Reviv)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RevivConfigVersion.cmake COMPATIBILITY SameMajorVersion)
# find_package(reviv) as well as find_package(Reviv): the folder's name matches
# either way, the file names only as written, so the lowercase ones include the others.
file(WRITE ${PROJECT_BINARY_DIR}/reviv-config.cmake "include(\"\${CMAKE_CURRENT_LIST_DIR}/RevivConfig.cmake\")\n")
file(WRITE ${PROJECT_BINARY_DIR}/reviv-config-version.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/RevivConfigVersion.cmake\")\n")
install(FILES ${PROJECT_BINARY_DIR}/RevivConfig.cmake ${PROJECT_BINARY_DIR}/RevivConfigVersion.cmake
              ${PROJECT_BINARY_DIR}/reviv-config.cmake ${PROJECT_BINARY_DIR}/reviv-config-version.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Reviv)

# The pkg-config file: installed under /usr, plain paths (-I/usr/include and
# the multiarch library folder); anywhere else it finds its prefix from where
# it lies, so that an install into any --prefix works. Chosen at install time,
# where cmake --install --prefix is known.
set(REVIV_PC_PREFIX "/usr")
configure_file(cmake/reviv.pc.in ${PROJECT_BINARY_DIR}/pc-usr/reviv.pc @ONLY)
file(RELATIVE_PATH REVIV_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
set(REVIV_PC_PREFIX "\${pcfiledir}/${REVIV_PC_TO_PREFIX}")
configure_file(cmake/reviv.pc.in ${PROJECT_BINARY_DIR}/pc-relocatable/reviv.pc @ONLY)
install(CODE "
  set(reviv_pc \"${PROJECT_BINARY_DIR}/pc-relocatable/reviv.pc\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(reviv_pc \"${PROJECT_BINARY_DIR}/pc-usr/reviv.pc\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES \"\${reviv_pc}\")
")
