# Fails when an object compiled for a wider instruction set (the AVX2 and
# AVX-512 conversion paths) defines a weak function that uses an instruction
# beyond the baseline (x86-64 with SSE2). Such a function is a copy of an
# inline function, typically a standard template, that every object using it
# may define; the linker keeps one of them for every caller, so a wide copy
# would run on the baseline paths of a CPU that lacks the instructions.
# Run with -P; arguments: OBJECTS (a list of object files; those whose name
# does not contain "Avx" are skipped), NM and OBJDUMP.

# Mnemonics a baseline CPU may lack: VEX and EVEX forms (v...), opmask
# operations (k...), BMI1, BMI2, LZCNT, MOVBE, POPCNT (with the operand-size
# suffix LLVM's objdump prints).
set(wide "^(v[a-z0-9]+|k[a-z]+|(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|movbe|popcnt)[bwlq]?)$")

set(checked 0)
set(found)
foreach(object IN LISTS OBJECTS)
  get_filename_component(name "${object}" NAME)
  if(NOT name MATCHES "Avx")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${NM} failed on ${object}: ${rc}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(weak)
  foreach(line IN LISTS symbols)
    if(line MATCHES "^[0-9a-f]+ W (.+)$")
      list(APPEND weak "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT weak)
    continue()
  endif()
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${OBJDUMP} failed on ${object}: ${rc}")
  endif()
  string(REPLACE ";" "," code "${code}")
  string(REPLACE "\n" ";" code "${code}")
  set(in_weak FALSE)
  foreach(line IN LISTS code)
    # "0000000000000000 <symbol>:" starts a function; "  1c:<tab>vmovdqu ..."
    # is one of its instructions.
    if(line MATCHES "^[0-9a-f]+ <(.+)>:$")
      set(symbol "${CMAKE_MATCH_1}")
      list(FIND weak "${symbol}" at)
      if(at EQUAL -1)
        set(in_weak FALSE)
      else()
        set(in_weak TRUE)
      endif()
    elseif(in_weak AND line MATCHES "^ *[0-9a-f]+:[ \t]+([a-z][a-z0-9]*)"
           AND CMAKE_MATCH_1 MATCHES "${wide}")
      list(APPEND found "${name}: ${symbol}: ${CMAKE_MATCH_1}")
      set(in_weak FALSE)  # one instruction names the function
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no object of a wider instruction set among: ${OBJECTS}")
endif()
if(found)
  list(JOIN found "\n  " listing)
  message(FATAL_ERROR "weak functions with instructions beyond the baseline:\n  ${listing}")
endif()
message(STATUS "${checked} objects: no weak function beyond the baseline")
