# What a host needs from an installed copy: the module, its two public
# headers (in a folder of their own), a CMake package, with which
# find_package(DizuvUzivaz) gives the target DizuvUzivaz::DizuvUzivazDll, and
# the pkg-config file dizuvuzivaz.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EQ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/dizuvuzivaz)
set(EQ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/DizuvUzivaz)
set(EQ_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

target_include_directories(DizuvUzivazDll INTERFACE $<INSTALL_INTERFACE:${EQ_INSTALL_INCLUDEDIR}>)
# On Windows the DLL goes to the programs' folder and its import library
# beside the other libraries.
install(TARGETS DizuvUzivazDll EXPORT DizuvUzivazTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/eq/include/equalizer.h
              ${PROJECT_SOURCE_DIR}/meter/include/level_meter.h
        DESTINATION ${EQ_INSTALL_INCLUDEDIR})

install(EXPORT DizuvUzivazTargets NAMESPACE DizuvUzivaz:: DESTINATION ${EQ_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DizuvUzivazConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DizuvUzivazConfig.cmake INSTALL_DESTINATION ${EQ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DizuvUzivazConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DizuvUzivazConfig.cmake
              ${PROJECT_BINARY_DIR}/DizuvUzivazConfigVersion.cmake
        DESTINATION ${EQ_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so that a copy
# installed with "cmake --install --prefix" elsewhere is found where it is.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(EQ_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(EQ_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${EQ_INSTALL_PKGCONFIGDIR}")
  set(EQ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up /prefix/${EQ_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(EQ_PC_PREFIX "\${pcfiledir}/${up}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/dizuvuzivaz.pc.in ${PROJECT_BINARY_DIR}/dizuvuzivaz.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dizuvuzivaz.pc DESTINATION ${EQ_INSTALL_PKGCONFIGDIR})
