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
# The date the man page gives, the same for every build of one source:
# SOURCE_DATE_EPOCH when it is set, else the last commit's date, else (in a
# copy without its history) that of the man page's source.
set(HWTEMP_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT HWTEMP_DATE_EPOCH MATCHES "^[0-9]+$")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE HWTEMP_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT HWTEMP_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/hwtemp.1.in HWTEMP_DATE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) tells the time SOURCE_DATE_EPOCH holds.
set(HWTEMP_OUTER_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${HWTEMP_DATE_EPOCH})
string(TIMESTAMP HWTEMP_MAN_DATE "%Y-%m-%d" UTC)
if(HWTEMP_OUTER_EPOCH STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${HWTEMP_OUTER_EPOCH}")
endif()

# The man page names the version that project() gives, and that date.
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
