# Install rules: the library, its headers (written and generated), the CMake
# package Korvane::korvane, korvane.pc and the licence.
#
# Components, for the Debian packages: "runtime" is the shared library
# itself; "development" is everything a program needs to build against it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
# A static and a shared build may be installed into one prefix: each has its
# own targets file, and KorvaneConfig.cmake picks one.
if(BUILD_SHARED_LIBS)
  set(KORVANE_TARGETS_NAME KorvaneSharedTargets)
else()
  set(KORVANE_TARGETS_NAME KorvaneStaticTargets)
endif()

install(TARGETS korvane EXPORT KorvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/Korvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# Export.h and korvane.pc are installed by a static and a shared build under
# one name, with different contents; where both go into one prefix (the
# Debian packages), the shared build's are the ones to keep. CMake skips a
# copy when the file already there has a modification time within a second
# of the new one's, whatever their contents, so on a fast machine the static
# build's file would stay. A shared build therefore removes the file first.
function(korvane_install_file file destination)
  if(BUILD_SHARED_LIBS)
    get_filename_component(name ${file} NAME)
    install(CODE "file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")"
      COMPONENT development)
  endif()
  install(FILES ${file} DESTINATION ${destination} COMPONENT development)
endfunction()

korvane_install_file(${KORVANE_GENERATED_INCLUDE_DIR}/Korvane/Export.h ${CMAKE_INSTALL_INCLUDEDIR}/Korvane)
install(FILES ${KORVANE_GENERATED_INCLUDE_DIR}/Korvane/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Korvane COMPONENT development)
install(EXPORT KorvaneTargets
  FILE ${KORVANE_TARGETS_NAME}.cmake
  NAMESPACE Korvane::
  DESTINATION ${KORVANE_CMAKE_DIR} COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
  INSTALL_DESTINATION ${KORVANE_CMAKE_DIR})
# The soname changes with every 0.x minor version (see src/CMakeLists.txt),
# so a request for 0.1 must not accept 0.2; from 1.0 on the major decides.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(korvane_compatibility SameMinorVersion)
else()
  set(korvane_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  COMPATIBILITY ${korvane_compatibility})
install(FILES
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${KORVANE_CMAKE_DIR} COMPONENT development)

# pkg-config, one file per kind of library:
#   korvane.pc         the shared library: no ICU, neither to build nor to link;
#   korvane-static.pc  the static library, with ICU and the thread library in
#                      its plain `--libs` (a static library's needs are not
#                      private), named as a file so that it is taken even
#                      where the shared one lies beside it.
# A static build installs its file under both names, so `korvane` works in a
# prefix that holds only the static library; where both are installed (the
# Debian packages), korvane.pc is the shared one's.
# The files find their prefix from where they lie (${pcfiledir}), so an
# install with `cmake --install --prefix`, or packages unpacked anywhere,
# still work.
file(RELATIVE_PATH korvane_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" korvane_pc_up "${korvane_pc_up}")
set(KORVANE_PC_PREFIX "\${pcfiledir}/${korvane_pc_up}")
if(BUILD_SHARED_LIBS)
  set(KORVANE_PC_NAME "Korvane")
  set(KORVANE_PC_REQUIRES "")
  set(KORVANE_PC_CFLAGS "")
  set(KORVANE_PC_LIB "-lkorvane")
  set(KORVANE_PC_LIBS_EXTRA "")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/korvane.pc.in ${PROJECT_BINARY_DIR}/korvane.pc @ONLY)
  korvane_install_file(${PROJECT_BINARY_DIR}/korvane.pc ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
else()
  set(KORVANE_PC_NAME "Korvane (static)")
  set(KORVANE_PC_REQUIRES "\nRequires: icu-uc icu-i18n")
  set(KORVANE_PC_CFLAGS " -DKORVANE_STATIC_DEFINE")
  set(KORVANE_PC_LIB "-l:libkorvane.a")
  # The thread library, where the C library does not hold it (glibc 2.34 does).
  set(KORVANE_PC_LIBS_EXTRA "")
  if(CMAKE_THREAD_LIBS_INIT)
    set(KORVANE_PC_LIBS_EXTRA " ${CMAKE_THREAD_LIBS_INIT}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/korvane.pc.in ${PROJECT_BINARY_DIR}/korvane-static.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/korvane-static.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
  install(FILES ${PROJECT_BINARY_DIR}/korvane-static.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig RENAME korvane.pc COMPONENT development)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane COMPONENT runtime)
