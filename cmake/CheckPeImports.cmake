# Fails unless the PE module LIBRARY imports exactly EXPECTED ("DLL:function"
# entries, the DLL's name in any case): the engine calls the system's
# registry and event functions, and the system C library's memory copy and
# fill that the compiler emits for block copies (they need no start-up), and
# nothing else, so it can neither allocate nor need a C run-time of its own.
# Run as: cmake -DOBJDUMP=... -DLIBRARY=... -DEXPECTED="KERNEL32.dll:CloseHandle;..."
#         -P CheckPeImports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}")
endif()
string(FIND "${listing}" "The Import Tables" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${LIBRARY} has no import table")
endif()
string(SUBSTRING "${listing}" ${start} -1 imports)
string(REPLACE "\n" ";" lines "${imports}")

set(dll "")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^The Export Tables" OR line MATCHES "^There is an export table")
    break()
  elseif(line MATCHES "^[ \t]+DLL Name: (.+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
  elseif(NOT dll STREQUAL "" AND line MATCHES "^[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)")
    list(APPEND found "${dll}:${CMAKE_MATCH_1}")
  endif()
endforeach()

set(expected "")
foreach(entry IN LISTS EXPECTED)
  string(REGEX MATCH "^[^:]+" name "${entry}")
  string(TOUPPER "${name}" name)
  string(REGEX REPLACE "^[^:]+" "${name}" entry "${entry}")
  list(APPEND expected "${entry}")
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} imports\n  ${found}\nexpected exactly\n  ${expected}")
endif()
message(STATUS "${LIBRARY} imports only ${found}")
