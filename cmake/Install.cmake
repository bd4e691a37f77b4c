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

# The Windows package: beside the above, eqctl.exe (tools/CMakeLists.txt),
# the module's export list for hosts that make their own import library,
# and a short README-windows.txt; "cpack" in the build folder zips the same
# files, stripped.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(EQ_WINDOWS_WIDTH 64-bit)
    set(EQ_WINDOWS_MACHINE x64)
    set(EQ_WINDOWS_PACKAGE win64)
  else()
    set(EQ_WINDOWS_WIDTH 32-bit)
    set(EQ_WINDOWS_MACHINE x86)
    set(EQ_WINDOWS_PACKAGE win32)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/exports/DizuvUzivazDll.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
  configure_file(${PROJECT_SOURCE_DIR}/docs/README-windows.txt.in
                 ${PROJECT_BINARY_DIR}/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  # Kept apart: CPack's source package settings overwrite its own variable.
  set(EQ_WINDOWS_PACKAGE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${EQ_WINDOWS_PACKAGE})
  set(CPACK_PACKAGE_FILE_NAME ${EQ_WINDOWS_PACKAGE_NAME})
  set(CPACK_STRIP_FILES TRUE)
  include(CPack)
endif()
