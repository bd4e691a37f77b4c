# Fails unless the module-only configuration, as the README gives it but
# with the plugins left at their default, configures on a machine without
# the LADSPA and LV2 headers: the plugins are then left out with a warning.
# The headers are hidden from find_path and pkg-config.
# Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -P CheckModuleAloneWithoutPluginHeaders.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-pkg-config)
set(ENV{PKG_CONFIG_LIBDIR} ${WORK_DIR}/no-pkg-config)
unset(ENV{PKG_CONFIG_PATH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DCMAKE_BUILD_TYPE=Release -DEQ_BUILD_TESTS=OFF -DEQ_BUILD_BENCHMARKS=OFF
          -DEQ_BUILD_TOOLS=OFF "-DCMAKE_IGNORE_PATH=/usr/include;/usr/local/include"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the module alone did not configure without the plugins' headers "
                      "(${status}):\n${out}\n${err}")
endif()
string(REPLACE "\n" " " warning "${err}")
string(REGEX REPLACE " +" " " warning "${warning}")
if(NOT warning MATCHES "the plugins are not built")
  message(FATAL_ERROR "no warning that the plugins are left out:\n${err}")
endif()
message(STATUS "configured without the plugins, with the warning")
file(REMOVE_RECURSE ${WORK_DIR})
