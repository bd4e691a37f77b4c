# Fails when the ARM code of the sample loops calls a compiler arithmetic
# helper (a 64-bit multiply or shift, a soft-float operation, ...) instead of
# using the processor's instructions, or when a function that must form 32x32
# to 64-bit products has no smull/smlal (or, in NEON code, vmull/vmlal/vmlsl
# of 32-bit lanes).
#
# Run as: cmake -DOBJDUMP=... -DLIBRARY=... -DFUNCTIONS="RunFilters;tuGetWavFreqBand"
#               -DMULTIPLY_FUNCTIONS="RunFilters" -P CheckArmSampleLoops.cmake
# Each name matches every local or global function whose (mangled) symbol
# contains it, compiler clones such as .part.0 included; the library must keep
# its symbol table (an unstripped build).
#
# Integer division has no instruction on ARMv5TE and on ARMv7-A without the
# divide extension; each function may call the 32-bit division helper once,
# for the frame count of its block. Every other helper call fails.
cmake_policy(VERSION 3.25)

foreach(variable OBJDUMP LIBRARY FUNCTIONS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not disassemble ${LIBRARY}")
endif()

# The run-time library's arithmetic entry points: the ARM EABI names, and the
# generic names, which end in the machine mode they work on (__muldi3,
# __floatsisf, __clzsi2, ...).
set(helper_pattern "^(__aeabi_.*|__gnu_.*|__[a-z]+(qi|hi|si|di|ti|sf|df|tf|xf)[0-9]?)$")
set(division_pattern "^(__aeabi_u?idiv(mod)?|__u?divsi3|__u?modsi3)$")

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(failures "")
foreach(wanted IN LISTS FUNCTIONS)
  set(found FALSE)
  set(inside FALSE)
  set(multiplies 0)
  set(divisions 0)
  set(instructions 0)
  set(calls "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
      set(symbol "${CMAKE_MATCH_1}")
      string(FIND "${symbol}" "${wanted}" at)
      set(inside FALSE)
      if(NOT at EQUAL -1)
        set(inside TRUE)
        set(found TRUE)
        set(current "${symbol}")
        # A name may match several functions (RunFilters and RunFiltersClean);
        # each may divide once.
        set(divisions 0)
      endif()
      continue()
    endif()
    if(NOT inside OR NOT line MATCHES "^ +[0-9a-f]+:\t([a-z0-9.]+)")
      continue()
    endif()
    set(mnemonic "${CMAKE_MATCH_1}")
    math(EXPR instructions "${instructions} + 1")
    if(mnemonic MATCHES "^(smull|smlal|vmull\\.s32|vmlal\\.s32|vmlsl\\.s32)")
      math(EXPR multiplies "${multiplies} + 1")
    endif()
    # A branch whose target lies outside the function is a call (bl, blx) or
    # a tail call (b); the target's name is what objdump shows in <...>.
    if(mnemonic MATCHES "^bl?x?(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\\.[wn])?$"
       AND line MATCHES "\t[0-9a-f]+ <([^>+]+)(\\+0x[0-9a-f]+)?>")
      set(target "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "@plt$" "" target "${target}")
      if(NOT target STREQUAL current)
        list(APPEND calls "${target}")
        if(target MATCHES "${division_pattern}")
          math(EXPR divisions "${divisions} + 1")
          if(divisions GREATER 1)
            list(APPEND failures "${current} divides more than once (${target})")
          endif()
        elseif(target MATCHES "${helper_pattern}")
          list(APPEND failures "${current} calls the arithmetic helper ${target}")
        endif()
      endif()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND failures "no function matching ${wanted} in ${LIBRARY} (stripped?)")
    continue()
  endif()
  if(wanted IN_LIST MULTIPLY_FUNCTIONS AND multiplies EQUAL 0)
    list(APPEND failures "${wanted} has no smull, smlal or vmull: its Q27 products are not formed by the processor")
  endif()
  list(REMOVE_DUPLICATES calls)
  if(calls STREQUAL "")
    set(calls "none")
  endif()
  message(STATUS "${wanted}: ${instructions} instructions, ${multiplies} smull/smlal/vmull, calls: ${calls}")
endforeach()

if(failures)
  list(REMOVE_DUPLICATES failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "sample-loop code check failed:\n  ${text}")
endif()
