# Builds the consumer program against Korvane one way and checks what it
# prints. Run with -P. Arguments:
#   MODE           find_package, pkg_config, add_subdirectory, or examples
#                  (the examples/ folder built against the install, its
#                  programs run by its own ctest)
#   KIND           static or shared: the library the consumer gets
#   BUILD_DIR      the Korvane build tree that runs this test, BUILD_KIND its kind
#   SOURCE_ROOT    Korvane's source tree; CONSUMER_DIR this folder
#   WORK_DIR       scratch folder, emptied first
#   EXPECTED       the output the consumer must print
#   CONSUMER_ARGS  "|"-separated cache settings for every configure here
#                  (compiler, flags, build type of the tree that runs it)
#   CXX, CXXFLAGS, LDFLAGS, PKG_CONFIG   for the pkg-config build
#   PREFIX         optional: an installed Korvane to use as it is
# When KIND is the kind of BUILD_DIR, that tree is installed into a scratch
# prefix; otherwise the library is configured, built and installed afresh.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" consumer_args "${CONSUMER_ARGS}")
separate_arguments(cxxflags UNIX_COMMAND "${CXXFLAGS}")
separate_arguments(ldflags UNIX_COMMAND "${LDFLAGS}")
set(jobs 2)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

function(install_korvane prefix)
  if(KIND STREQUAL BUILD_KIND)
    run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
    return()
  endif()
  if(KIND STREQUAL "shared")
    set(shared ON)
  else()
    set(shared OFF)
  endif()
  run("library configure" ${CMAKE_COMMAND} -S ${SOURCE_ROOT} -B ${WORK_DIR}/library -G Ninja
      -DBUILD_SHARED_LIBS=${shared} -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_EXAMPLES=OFF
      ${consumer_args})
  run("library build" ${CMAKE_COMMAND} --build ${WORK_DIR}/library --parallel ${jobs})
  run("install" ${CMAKE_COMMAND} --install ${WORK_DIR}/library --prefix ${prefix})
endfunction()

function(build_with_cmake source)
  run("consumer configure" ${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/consumer -G Ninja
      ${consumer_args} ${ARGN})
  run("consumer build" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer --parallel ${jobs})
endfunction()

function(build_with_pkg_config prefix)
  file(GLOB_RECURSE pc ${prefix}/korvane.pc)
  list(FILTER pc INCLUDE REGEX "/pkgconfig/korvane.pc$")
  if(NOT pc)
    message(FATAL_ERROR "no korvane.pc under ${prefix}")
  endif()
  get_filename_component(pcdir ${pc} DIRECTORY)
  # As the README says: korvane-static brings ICU in its plain --libs; the
  # shared korvane needs no other .pc (only its own folder is searched) and
  # the program finds the library through its rpath.
  if(KIND STREQUAL "static")
    set(package korvane-static)
    set(env ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pcdir}")
  else()
    set(package korvane)
    set(env ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${pcdir}")
  endif()
  execute_process(COMMAND ${env} ${PKG_CONFIG} --cflags --libs ${package}
    OUTPUT_VARIABLE flags ERROR_VARIABLE errors RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "pkg-config ${package} failed (${rc}): ${errors}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(KIND STREQUAL "shared")
    execute_process(COMMAND ${env} ${PKG_CONFIG} --variable=libdir ${package}
      OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND flags -Wl,-rpath,${libdir})
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/consumer)
  run("compile" ${CXX} -std=c++20 ${cxxflags} ${CONSUMER_DIR}/consumer.cpp
      -o ${WORK_DIR}/consumer/consumer ${flags} ${ldflags})
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
if(PREFIX)
  set(prefix ${PREFIX})
elseif(NOT MODE STREQUAL "add_subdirectory")
  install_korvane(${prefix})
endif()

set(library_path "")
if(KIND STREQUAL "static")
  set(use_static ON)
else()
  set(use_static OFF)
endif()
if(MODE STREQUAL "find_package")
  build_with_cmake(${CONSUMER_DIR}/find-package
    -DCMAKE_PREFIX_PATH=${prefix} -DKORVANE_USE_STATIC_LIBS=${use_static})
elseif(MODE STREQUAL "pkg_config")
  build_with_pkg_config(${prefix})
elseif(MODE STREQUAL "add_subdirectory")
  if(KIND STREQUAL "shared")
    set(shared ON)
  else()
    set(shared OFF)
  endif()
  build_with_cmake(${CONSUMER_DIR}/subdirectory
    -DKORVANE_SOURCE_DIR=${SOURCE_ROOT} -DBUILD_SHARED_LIBS=${shared})
elseif(MODE STREQUAL "examples")
  build_with_cmake(${SOURCE_ROOT}/examples
    -DCMAKE_PREFIX_PATH=${prefix} -DKORVANE_USE_STATIC_LIBS=${use_static})
  get_filename_component(bin ${CMAKE_COMMAND} DIRECTORY)
  run("examples" ${bin}/ctest --test-dir ${WORK_DIR}/consumer --output-on-failure)
  message(STATUS "examples (${KIND}): built against the install, and ran")
  return()
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${library_path}"
                        ${WORK_DIR}/consumer/consumer
  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(rc)
  message(FATAL_ERROR "consumer failed (${rc}):\n${output}${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "consumer printed:\n${output}\nexpected:\n${expected}")
endif()
message(STATUS "${MODE} (${KIND}): the consumer printed what it must")
