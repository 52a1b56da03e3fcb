# Install rules, the CMake package, the pkg-config file and the .deb.
include(CMakePackageConfigHelpers)

install(TARGETS hwtemp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hostinfo EXPORT hostinfoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES host/host.h host/host_linux.h host/sensors.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/host)
install(FILES internal/common/common.h internal/common/error.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/internal/common)
# The man page names the version that project() gives.
configure_file(hwtemp.1.in ${PROJECT_BINARY_DIR}/hwtemp.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hwtemp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(HOSTINFO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hostinfo)
install(EXPORT hostinfoTargets NAMESPACE hostinfo:: DESTINATION ${HOSTINFO_CMAKE_DIR})
configure_package_config_file(packaging/hostinfoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hostinfoConfig.cmake
  INSTALL_DESTINATION ${HOSTINFO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hostinfoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hostinfoConfig.cmake
  ${PROJECT_BINARY_DIR}/hostinfoConfigVersion.cmake
  DESTINATION ${HOSTINFO_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so a staged or moved
# install works as it is.
file(RELATIVE_PATH HOSTINFO_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" HOSTINFO_PC_TO_PREFIX "${HOSTINFO_PC_TO_PREFIX}")
configure_file(packaging/hostinfo.pc.in ${PROJECT_BINARY_DIR}/hostinfo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hostinfo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME hwtemp)
set(CPACK_PACKAGE_VENDOR "hwtemp developers")
set(CPACK_PACKAGE_CONTACT "hwtemp developers <hwtemp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report hardware-monitoring temperatures as JSON")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "hwtemp reads the kernel's hwmon temperature files under /sys (or HOST_SYS)\n\
and prints every reading as a compact JSON object on one line, then the\n\
outcome of the scan on a second. The package also ships the hostinfo C++\n\
library, its headers, a CMake package and a pkg-config file.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
