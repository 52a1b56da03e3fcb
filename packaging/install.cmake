# Install rules, the CMake package, the pkg-config file and the .debs.
#
# Two components, packaged as Debian does: hwtemp, the commands and their
# man pages (and a shared library's run-time file), which every install()
# that names no component joins; and dev, packaged as libhostinfo-dev: the
# headers, the static library, the CMake package and the .pc file.
include(CMakePackageConfigHelpers)

install(TARGETS hwtemp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hostinfo EXPORT hostinfoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hwtemp NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES host/host.h host/host_linux.h host/sensors.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/host COMPONENT dev)
install(FILES internal/common/common.h internal/common/error.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/internal/common COMPONENT dev)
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
# For an install from source; the packages carry it in their copyright
# files.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

set(HOSTINFO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hostinfo)
install(EXPORT hostinfoTargets NAMESPACE hostinfo:: DESTINATION ${HOSTINFO_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(packaging/hostinfoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hostinfoConfig.cmake
  INSTALL_DESTINATION ${HOSTINFO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hostinfoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hostinfoConfig.cmake
  ${PROJECT_BINARY_DIR}/hostinfoConfigVersion.cmake
  DESTINATION ${HOSTINFO_CMAKE_DIR} COMPONENT dev)

# The .pc file finds its prefix from where it lies, so a staged or moved
# install works as it is.
file(RELATIVE_PATH HOSTINFO_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" HOSTINFO_PC_TO_PREFIX "${HOSTINFO_PC_TO_PREFIX}")
configure_file(packaging/hostinfo.pc.in ${PROJECT_BINARY_DIR}/hostinfo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hostinfo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(CPACK_PACKAGE_NAME hwtemp)
set(CPACK_PACKAGE_VENDOR "hwtemp developers")
set(CPACK_PACKAGE_CONTACT "hwtemp developers <hwtemp@localhost>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's description below begins with its own summary line; CPack
# puts the package-wide summary before it unless that is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_COMPONENTS_ALL hwtemp dev)
set(CPACK_DEBIAN_HWTEMP_PACKAGE_NAME hwtemp)
set(CPACK_DEBIAN_HWTEMP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_HWTEMP_DESCRIPTION "report hardware-monitoring temperatures as JSON
hwtemp reads the kernel's hwmon temperature files under /sys (or HOST_SYS)
and prints every reading as a compact JSON object on one line, then the
outcome of the scan on a second.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libhostinfo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "hardware-monitoring temperature scan for C++ (development files)
hostinfo is the C++20 library under hwtemp: it scans the kernel's hwmon
temperature files and gives the readings and every failure as values.
This package holds its headers, the static library, a CMake package and a
pkg-config file.")
if(BUILD_SHARED_LIBS)
  set(CPACK_COMPONENT_DEV_DEPENDS hwtemp)  # which holds the shared library
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
