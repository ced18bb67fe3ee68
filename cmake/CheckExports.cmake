# Fails when the shared library exports a dynamic symbol outside its public
# interface. Run with -P; arguments: LIBRARY (the .so) and NM (nm).
#
# Allowed: names in namespace Korvane (not Korvane::detail, and with no
# Korvane::detail type in their signature), members of the
# global native classes cFlag and cIpAddress, cIpAddressLayout, their
# typeinfo and vtables; and what the C++ ABI forces on any library built
# with libstdc++: typeinfo, vtables and static data of standard templates
# instantiated inside the library (vague linkage, kept visible by the
# standard library's own visibility attributes).
#
# Korvane::detail names that public inline code calls, so that programs
# must reach them, are listed one by one in KORVANE_REACHABLE_DETAIL (none
# today: every such name is inline).
set(KORVANE_REACHABLE_DETAIL)

# Two listings in the same (symbol table) order: mangled names to tell the
# standard library's instantiations apart, demangled ones to judge the rest.
foreach(form mangled demangled)
  set(flags -D --defined-only --no-sort)
  if(form STREQUAL "demangled")
    list(APPEND flags -C)
  endif()
  execute_process(COMMAND ${NM} ${flags} ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${rc}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" ${form} "${listing}")
endforeach()
list(LENGTH mangled n)
list(LENGTH demangled n2)
if(NOT n EQUAL n2)
  message(FATAL_ERROR "the two listings of ${LIBRARY} differ in length")
endif()

# Weak or unique definitions from the standard library's templates (std:: and
# __gnu_cxx::, their typeinfo, vtables and static data): vague linkage that
# every program using the same templates shares.
set(standard_vague "^_Z(Z?N?K?|T[ISV]N?)(St|9__gnu_cxx)")
set(public_name "^(Korvane::|cFlag(::|$)|cIpAddress(::|$)|cIpAddressLayout(::|$))")
set(bad)
set(count 0)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  list(GET mangled ${i} raw)
  list(GET demangled ${i} line)
  if(NOT raw MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(symbol "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  math(EXPR count "${count} + 1")
  if(kind MATCHES "^[WVuvw]$" AND symbol MATCHES "${standard_vague}")
    continue()
  endif()
  set(subject "${name}")
  if(name MATCHES "^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) (.+)$")
    set(subject "${CMAKE_MATCH_2}")
  endif()
  list(FIND KORVANE_REACHABLE_DETAIL "${subject}" reachable)
  if(reachable GREATER -1)
    continue()
  endif()
  # A public function whose signature names a detail type makes programs
  # depend on that type too.
  if(subject MATCHES "Korvane::detail::" OR NOT subject MATCHES "${public_name}")
    list(APPEND bad "${kind} ${name}")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no dynamic symbols read from ${LIBRARY}")
endif()
if(bad)
  list(LENGTH bad nbad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "${LIBRARY} exports ${nbad} symbols outside its interface:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: ${count} exported symbols, all public")
