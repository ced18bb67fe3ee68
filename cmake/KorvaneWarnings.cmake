# korvane_set_warnings(<target> [PRIVATE|INTERFACE])
# One place for the warning flags every Korvane target is built with.
function(korvane_set_warnings target)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  if(MSVC)
    target_compile_options(${target} ${scope} /W4 /permissive-)
  else()
    target_compile_options(${target} ${scope}
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
    # clang checks the lock annotations (KORVANE_GUARDED_BY and friends, in
    # Korvane/internal/ThreadAnnotations.h), and a finding fails the build; the
    # asan-clang and fuzz presets are such builds.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} ${scope} -Wthread-safety -Werror=thread-safety)
    endif()
  endif()
endfunction()
