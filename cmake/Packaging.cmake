# cmake --install build --prefix DIR: both libraries, the headers, the tool,
# a pkg-config file and a CMake package (find_package(Reviv) -> Reviv::reviv).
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
install(FILES ${PROJECT_BINARY_DIR}/RevivConfig.cmake ${PROJECT_BINARY_DIR}/RevivConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Reviv)

# The pkg-config file finds its prefix from where it lies, so that an install
# into any --prefix works.
file(RELATIVE_PATH REVIV_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/reviv.pc.in ${PROJECT_BINARY_DIR}/reviv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/reviv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
