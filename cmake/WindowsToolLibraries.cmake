# The tools' libraries for a Windows build, with the targets' names of the
# native build. CLI11 and nlohmann-json are header-only: the build machine's
# Debian headers serve, copied into a folder of their own so that the cross
# compiler sees them and none of the machine's other headers. Debian builds
# cpp-httplib as a Linux library only, so eqctl.exe compiles its header-only
# form from the source of the installed version, which scripts/setup-machine
# fetches into EQ_HTTPLIB_SOURCE_DIR.
set(EQ_HTTPLIB_SOURCE_DIR /usr/local/src/cpp-httplib CACHE PATH
    "cpp-httplib's header-only source, for eqctl.exe")
set(EQ_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Where the build machine's CLI11, nlohmann-json and cpp-httplib headers are")
set(headers ${CMAKE_BINARY_DIR}/windows-tool-headers)

foreach(part CLI/CLI.hpp nlohmann/json.hpp)
  if(NOT EXISTS ${EQ_HOST_INCLUDE_DIR}/${part})
    message(FATAL_ERROR "eqctl.exe needs ${EQ_HOST_INCLUDE_DIR}/${part} (Debian's libcli11-dev "
                        "and nlohmann-json3-dev; bash scripts/setup-machine installs them)")
  endif()
  get_filename_component(folder ${part} DIRECTORY)
  file(COPY ${EQ_HOST_INCLUDE_DIR}/${folder} DESTINATION ${headers})
endforeach()

set(httplib ${EQ_HTTPLIB_SOURCE_DIR}/httplib.h)
if(NOT EXISTS ${httplib})
  message(FATAL_ERROR "eqctl.exe needs cpp-httplib's header-only source at ${httplib}: "
                      "bash scripts/setup-machine fetches it (or set EQ_HTTPLIB_SOURCE_DIR)")
endif()
# The same version as the Linux eqctl's, so that both pages behave alike.
file(STRINGS ${httplib} source_version REGEX "define CPPHTTPLIB_VERSION ")
if(EXISTS ${EQ_HOST_INCLUDE_DIR}/httplib.h)
  file(STRINGS ${EQ_HOST_INCLUDE_DIR}/httplib.h host_version REGEX "define CPPHTTPLIB_VERSION ")
  if(NOT source_version STREQUAL host_version)
    message(FATAL_ERROR "${httplib} is of another cpp-httplib version than "
                        "${EQ_HOST_INCLUDE_DIR}/httplib.h (${source_version} against "
                        "${host_version}): bash scripts/setup-machine fetches the installed one's")
  endif()
endif()
configure_file(${httplib} ${headers}/httplib.h COPYONLY)

# Imported, so that their headers count as the system's: our warnings are
# not theirs.
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${headers})
# Built with poll(), as Debian builds it for Linux; on Winsock.
add_library(eq_httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(eq_httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${headers}
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_USE_POLL
  INTERFACE_LINK_LIBRARIES ws2_32)
