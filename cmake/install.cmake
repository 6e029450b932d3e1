# Install rules: the libraries, the public headers, the tools, a CMake package
# (find_package(datlib): datlib::datlib, datlib::memmgr, datlib::archive) and
# pkg-config's datlib.pc (the C library) and datlib-archive.pc (the C++ API).
# Components: runtime (libraries, tools) and development (the rest).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS datlib memmgr datlib_archive EXPORT datlibTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${datlib_SOURCE_DIR}/include/datlib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(DIRECTORY ${datlib_SOURCE_DIR}/include/datlib DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
if(WIN32)
  install(FILES $<TARGET_LINKER_FILE_DIR:datlib>/datlib.lib $<TARGET_LINKER_FILE_DIR:memmgr>/memmgr.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
if(TARGET datx)
  install(TARGETS datx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

set(DATLIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/datlib)
install(EXPORT datlibTargets NAMESPACE datlib:: DESTINATION ${DATLIB_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${datlib_SOURCE_DIR}/cmake/datlibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/datlibConfig.cmake INSTALL_DESTINATION ${DATLIB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/datlibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/datlibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/datlibConfigVersion.cmake DESTINATION ${DATLIB_CMAKE_DIR}
  COMPONENT development)

# datlib.pc finds its prefix from its own place, so any --prefix works.
file(RELATIVE_PATH DATLIB_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" DATLIB_PC_TO_PREFIX "${DATLIB_PC_TO_PREFIX}")
foreach(pc datlib datlib-archive)
  configure_file(${datlib_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endforeach()

# The Windows zip (cpack in the MinGW build): datlib-VERSION-win32.zip, one folder holding the
# DLLs and datx.exe (bin), the import libraries for MinGW and MSVC (lib), the headers, the
# README and the licence.
if(WIN32)
  install(FILES ${datlib_SOURCE_DIR}/README.md ${datlib_SOURCE_DIR}/LICENSE DESTINATION .
    COMPONENT runtime)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME datlib)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME datlib-${PROJECT_VERSION}-win32)
  set(CPACK_RESOURCE_FILE_LICENSE ${datlib_SOURCE_DIR}/LICENSE)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
  include(CPack)
endif()
