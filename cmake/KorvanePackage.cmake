# Debian packages with CPack (`cpack -G DEB` in a build tree):
#   libkorvane0.1   the shared library (component "runtime"), named after
#                   its soname as Debian does;
#   libkorvane-dev  headers, static library, CMake package and korvane.pc
#                   (component "development"); depends on the first and on
#                   ICU's development package, which the static library needs.
# One build tree makes one kind of library. To ship both, configure a shared
# tree with KORVANE_PACKAGE_EXTRA_BUILD set to a static tree built beside it:
# cpack then installs both into the packages.
set(KORVANE_PACKAGE_EXTRA_BUILD "" CACHE PATH
  "Another Korvane build tree (a static one, say) whose install goes into the same packages")

if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(korvane_deb_soname ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(korvane_deb_soname ${PROJECT_VERSION_MAJOR})
endif()
string(REGEX MATCH "^[0-9]+" korvane_icu_major "${ICU_VERSION}")

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The Korvane authors")
set(CPACK_PACKAGE_CONTACT "The Korvane authors <korvane@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development)
if(KORVANE_PACKAGE_EXTRA_BUILD)
  # This tree last: its korvane.pc (and Export.h, the same) is the one kept.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${KORVANE_PACKAGE_EXTRA_BUILD};Korvane;ALL;/"
    "${PROJECT_BINARY_DIR};Korvane;ALL;/")
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkorvane${korvane_deb_soname})
find_program(KORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANE_DPKG_SHLIBDEPS)
  # libicu, libc6, libstdc++6 ... with the versions the binary needs.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libicu${korvane_icu_major}")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkorvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libkorvane${korvane_deb_soname} (= ${PROJECT_VERSION}), libicu-dev")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Korvane shared library")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Korvane headers, static library, CMake package and pkg-config file")

include(CPack)
