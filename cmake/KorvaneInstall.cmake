# Install rules and the exported package Korvane::korvane.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS korvane EXPORT KorvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/Korvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KorvaneTargets
  NAMESPACE Korvane::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
