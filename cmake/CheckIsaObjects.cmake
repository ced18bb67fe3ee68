# Fails when an object compiled for a wider instruction set (the AVX2 and
# AVX-512 conversion paths) defines a weak function that uses an instruction
# beyond the baseline (x86-64 with SSE2). Such a function is a copy of an
# inline function, typically a standard template, that every object using it
# may define; the linker keeps one of them for every caller, so a wide copy
# would run on the baseline paths of a CPU that lacks the instructions.
# Run with -P; arguments: OBJECTS (a list of object files; those whose name
# does not contain "Avx" are skipped), NM and OBJDUMP.

# Mnemonics a baseline CPU may lack: VEX and EVEX forms (v...), opmask
# operations (k...), BMI1, BMI2, LZCNT, MOVBE, POPCNT.
set(wide "^(v[a-z0-9]+|k[a-z]+[bwdq]?|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|movbe|popcnt)$")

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
  foreach(line IN LISTS symbols)
    if(NOT line MATCHES "^[0-9a-f]+ W (.+)$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --disassemble=${symbol} ${object}
                    OUTPUT_VARIABLE code RESULT_VARIABLE rc)
    if(rc)
      message(FATAL_ERROR "${OBJDUMP} failed on ${object}: ${rc}")
    endif()
    string(REPLACE "\n" ";" code "${code}")
    foreach(instruction IN LISTS code)
      # "   1c:\tvmovdqu %ymm0,(%rdi)": the mnemonic follows the first tab.
      if(instruction MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+)" AND CMAKE_MATCH_1 MATCHES "${wide}")
        list(APPEND found "${name}: ${symbol}: ${CMAKE_MATCH_1}")
        break()
      endif()
    endforeach()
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
