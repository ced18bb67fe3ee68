# Debian packages with CPack:
#   libkorvane0.1   the shared library (component "runtime"), named after
#                   its soname as Debian does, with a shlibs file so that
#                   dpkg-shlibdeps finds it for a program built against it;
#   libkorvane-dev  headers, static library, CMake package and both .pc files
#                   (component "development"); depends on the first and on
#                   ICU's development package, which the static library needs.
# Both are whole only when a shared and a static build go into them, with
# /usr as the prefix (so the libraries land in the multiarch folder):
# scripts/build-packages makes them so. A tree configured otherwise refuses
# to make packages, saying that.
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
  # This tree last: its korvane.pc and Export.h are the ones kept (see
  # korvane_install_file in KorvaneInstall.cmake).
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${KORVANE_PACKAGE_EXTRA_BUILD};Korvane;ALL;/"
    "${PROJECT_BINARY_DIR};Korvane;ALL;/")
endif()

set(korvane_package_refusal "")
if(NOT BUILD_SHARED_LIBS OR NOT KORVANE_PACKAGE_EXTRA_BUILD)
  set(korvane_package_refusal
    "these packages need a shared build with KORVANE_PACKAGE_EXTRA_BUILD set to a static one")
elseif(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(korvane_package_refusal
    "these packages need CMAKE_INSTALL_PREFIX=/usr (the libraries go to /usr/${CMAKE_INSTALL_LIBDIR} then)")
endif()
if(korvane_package_refusal)
  set(korvane_package_guard ${PROJECT_BINARY_DIR}/KorvanePackageRefusal.cmake)
  file(WRITE ${korvane_package_guard}
    "message(FATAL_ERROR \"Korvane: ${korvane_package_refusal}: run scripts/build-packages\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${korvane_package_guard})
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
# A shlibs file in the runtime package: "libkorvane 0.1 libkorvane0.1 (>= 0.1.0)".
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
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
