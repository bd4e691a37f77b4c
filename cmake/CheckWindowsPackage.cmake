# Fails unless the Windows package holds exactly what a host and a user need,
# installed and zipped alike: the module, eqctl.exe, the two public headers,
# the import library and the export list, the CMake and pkg-config files and
# README-windows.txt; unless eqctl.exe needs no DLL but the system's ones in
# EQCTL_IMPORTS, so that a clean Windows (or Wine prefix) runs it; and unless
# a C host builds against the unpacked ZIP through its pkg-config file and
# import library. Leaves the unpacked package in WORK_DIR/PACKAGE_NAME, and
# the host with a copy of the package's module in WORK_DIR/host, for the
# Windows suite to run in its own Wine session.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DPACKAGE_NAME=... -DCPACK=...
#         -DOBJDUMP=... -DC_COMPILER=... -DPKG_CONFIG=... -DHOST_SOURCE=...
#         "-DEQCTL_IMPORTS=KERNEL32.dll;..." -P CheckWindowsPackage.cmake
cmake_policy(VERSION 3.25)
set(expected
  README-windows.txt
  bin/DizuvUzivazDll.dll
  bin/eqctl.exe
  include/dizuvuzivaz/equalizer.h
  include/dizuvuzivaz/level_meter.h
  lib/DizuvUzivazDll.def
  lib/cmake/DizuvUzivaz/DizuvUzivazConfig.cmake
  lib/cmake/DizuvUzivaz/DizuvUzivazConfigVersion.cmake
  lib/cmake/DizuvUzivaz/DizuvUzivazTargets-release.cmake
  lib/cmake/DizuvUzivaz/DizuvUzivazTargets.cmake
  lib/libDizuvUzivazDll.dll.a
  lib/pkgconfig/dizuvuzivaz.pc)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_files what found)
  list(SORT found)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " found "${found}")
    string(REPLACE ";" "\n  " wanted "${expected}")
    message(FATAL_ERROR "${what} holds\n  ${found}\nexpected exactly\n  ${wanted}")
  endif()
endfunction()

# The DLLs `program` imports, in upper case, sorted.
function(imports_of program)
  run("reading ${program}" ${OBJDUMP} -p ${program})
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${output}")
  set(dlls "")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^DLL Name: " "" name "${name}")
    string(TOUPPER "${name}" name)
    list(APPEND dlls "${name}")
  endforeach()
  list(SORT dlls)
  set(imports "${dlls}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/host)

run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
expect_files("cmake --install" "${installed}")

run("cpack" ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/zip)
set(zip ${WORK_DIR}/zip/${PACKAGE_NAME}.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${zip}")
endif()
run("listing the ZIP" ${CMAKE_COMMAND} -E tar tf ${zip})
string(REPLACE "\n" ";" entries "${output}")
set(zipped "")
foreach(entry IN LISTS entries)
  if(entry STREQUAL "" OR entry MATCHES "/$")
    continue()
  endif()
  if(NOT entry MATCHES "^${PACKAGE_NAME}/(.+)$")
    message(FATAL_ERROR "${zip} holds ${entry} outside its folder ${PACKAGE_NAME}/")
  endif()
  list(APPEND zipped "${CMAKE_MATCH_1}")
endforeach()
expect_files("${zip}" "${zipped}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE status)
set(package ${WORK_DIR}/${PACKAGE_NAME})
if(NOT status EQUAL 0 OR NOT EXISTS ${package}/bin/eqctl.exe)
  message(FATAL_ERROR "unpacking ${zip} failed")
endif()

# Nothing of the compiler's run-time (libstdc++, libgcc, winpthread) beside it.
imports_of(${package}/bin/eqctl.exe)
set(allowed "")
foreach(name IN LISTS EQCTL_IMPORTS)
  string(TOUPPER "${name}" name)
  list(APPEND allowed "${name}")
endforeach()
list(SORT allowed)
if(NOT imports STREQUAL allowed)
  message(FATAL_ERROR "the package's eqctl.exe imports ${imports}; expected only ${allowed}")
endif()
set(eqctl_imports "${imports}")

# A host as an integrator builds one, from the unpacked package alone.
set(ENV{PKG_CONFIG_LIBDIR} ${package}/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config" ${PKG_CONFIG} --cflags --libs dizuvuzivaz)
separate_arguments(flags UNIX_COMMAND "${output}")
run("building the host" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${HOST_SOURCE} ${flags}
    -o ${WORK_DIR}/host/host.exe)
imports_of(${WORK_DIR}/host/host.exe)
if(NOT "DIZUVUZIVAZDLL.DLL" IN_LIST imports)
  message(FATAL_ERROR "the host imports ${imports}, not DizuvUzivazDll.dll")
endif()
file(COPY ${package}/bin/DizuvUzivazDll.dll DESTINATION ${WORK_DIR}/host)
message(STATUS "${PACKAGE_NAME}: ${expected}; eqctl.exe imports ${eqctl_imports}")
