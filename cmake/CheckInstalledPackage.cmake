# Fails unless a host (tests/installed_host) builds and runs against the
# library three ways: installed into a scratch prefix and found through
# find_package, the same prefix through pkg-config, and the sources embedded
# through add_subdirectory. Every host run uses a store of its own.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=...
#         -DGENERATOR=... -DPKG_CONFIG=... -P CheckInstalledPackage.cmake
set(host_source ${SOURCE_DIR}/tests/installed_host)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/store)
set(ENV{EQ_HOME} ${WORK_DIR}/store)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(run_host what program)
  run("${what}" ${program})
  if(NOT output MATCHES "every call answered as expected")
    message(FATAL_ERROR "${what} said: ${output}")
  endif()
  message(STATUS "${what}: ${output}")
endfunction()

run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(header equalizer.h level_meter.h)
  if(NOT EXISTS ${prefix}/include/dizuvuzivaz/${header})
    message(FATAL_ERROR "${header} was not installed into ${prefix}/include/dizuvuzivaz")
  endif()
endforeach()

# find_package, with nothing but the prefix to go on.
run("configuring the find_package host" ${CMAKE_COMMAND} -G ${GENERATOR} -S ${host_source}
    -B ${WORK_DIR}/package-host -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run("building the find_package host" ${CMAKE_COMMAND} --build ${WORK_DIR}/package-host)
run_host("the find_package host" ${WORK_DIR}/package-host/host)

# pkg-config, seeing only this prefix's files.
file(GLOB_RECURSE pc_files ${prefix}/dizuvuzivaz.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no dizuvuzivaz.pc was installed under ${prefix}")
endif()
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config" ${PKG_CONFIG} --cflags --libs dizuvuzivaz)
separate_arguments(flags UNIX_COMMAND "${output}")
run("pkg-config" ${PKG_CONFIG} --variable=libdir dizuvuzivaz)
string(STRIP "${output}" libdir)
run("building the pkg-config host" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror
    ${host_source}/host.c ${flags} -o ${WORK_DIR}/pkg-config-host)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run_host("the pkg-config host" ${WORK_DIR}/pkg-config-host)
unset(ENV{LD_LIBRARY_PATH})

# add_subdirectory: the library's sources inside the host's project.
run("configuring the embedding host" ${CMAKE_COMMAND} -G ${GENERATOR} -S ${host_source}
    -B ${WORK_DIR}/embedding-host -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=Release
    -DHOST_EMBEDS_SOURCES=ON -DEQ_SOURCE_DIR=${SOURCE_DIR})
run("building the embedding host" ${CMAKE_COMMAND} --build ${WORK_DIR}/embedding-host
    --target host)
run_host("the embedding host" ${WORK_DIR}/embedding-host/host)

file(REMOVE_RECURSE ${WORK_DIR})
