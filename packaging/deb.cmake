# The .debs that cpack makes, one per component (see install.cmake):
# hwtemp, libhostinfo0 and libhostinfo-dev, each with the files Debian asks
# of a package, and hwtemp with the maintainer scripts of its services
# (packaging/maintainer/hwtemp/).
# They are made from a build configured with -DCMAKE_INSTALL_PREFIX=/usr,
# whose library directory is Debian's (lib/<multiarch>).

# The packages' version: the project's, or another given at configure time
# (such as 0.1.0+1 for a rebuild of the same source).
set(HWTEMP_PACKAGE_VERSION "" CACHE STRING "The version of the .debs; empty: the project's")
set(HWTEMP_DEB_VERSION "${HWTEMP_PACKAGE_VERSION}")
if(HWTEMP_DEB_VERSION STREQUAL "")
  set(HWTEMP_DEB_VERSION "${PROJECT_VERSION}")
endif()

set(HWTEMP_PACKAGE_CONTACT "the hwtemp authors <hwtemp@example.org>" CACHE STRING
  "The maintainer the .debs name, as 'Name <address>'")

# Each package's /usr/share/doc/<package>: the license as a machine-readable
# copyright file, and a changelog compressed by hwtemp_gzip (man_page.cmake),
# installed only into the packages: an install from source has LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE HWTEMP_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${HWTEMP_LICENSE}")
set(HWTEMP_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n\n(Permission)" "\\1" HWTEMP_LICENSE_TEXT "${HWTEMP_LICENSE}")
string(STRIP "${HWTEMP_LICENSE_TEXT}" HWTEMP_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" HWTEMP_LICENSE_TEXT "${HWTEMP_LICENSE_TEXT}")
string(REPLACE "\n" "\n " HWTEMP_LICENSE_TEXT " ${HWTEMP_LICENSE_TEXT}")
configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/deb/copyright @ONLY)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
hwtemp_gzip(${PROJECT_BINARY_DIR}/deb/changelog)
# The shared library's package is named by its SONAME, libhostinfo.so.0
# (Debian Policy 8.1).
set(HWTEMP_LIB_PACKAGE libhostinfo${PROJECT_VERSION_MAJOR})
set(HWTEMP_DEB_COMPONENTS hwtemp lib dev)
set(HWTEMP_DEB_PACKAGES hwtemp ${HWTEMP_LIB_PACKAGE} libhostinfo-dev)
foreach(component package IN ZIP_LISTS HWTEMP_DEB_COMPONENTS HWTEMP_DEB_PACKAGES)
  install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES packaging/lintian-overrides-libhostinfo0 RENAME ${HWTEMP_LIB_PACKAGE}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  COMPONENT lib EXCLUDE_FROM_ALL)
if(HWTEMP_LINK STREQUAL "static-pie")
  install(FILES packaging/lintian-overrides RENAME hwtemp
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    COMPONENT hwtemp EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME hwtemp)
set(CPACK_DEBIAN_PACKAGE_VERSION "${HWTEMP_DEB_VERSION}")
set(CPACK_PACKAGE_VENDOR "the hwtemp authors")
set(CPACK_PACKAGE_CONTACT "${HWTEMP_PACKAGE_CONTACT}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's description below begins with its own summary line; CPack
# puts the package-wide summary before it unless that is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_COMPONENTS_ALL ${HWTEMP_DEB_COMPONENTS})
set(CPACK_DEBIAN_HWTEMP_PACKAGE_NAME hwtemp)
set(CPACK_DEBIAN_HWTEMP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_HWTEMP_DESCRIPTION "report hardware-monitoring temperatures as JSON objects
hwtemp reads the kernel's hwmon temperature files under /sys (or HOST_SYS)
and prints every reading as a compact JSON object, all on one line and
separated by blanks, then the outcome of the scan on a second.
hwtemp-export gives them as one JSON document, Prometheus text or collectd
values.")
# Its services: the scripts enable, start, restart, stop, mask and purge
# them as deb-systemd-helper and deb-systemd-invoke do for a Debian service,
# and /etc/default/hwtemp-export is a conffile.
set(CPACK_DEBIAN_HWTEMP_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/hwtemp/postinst
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/hwtemp/prerm
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/hwtemp/postrm
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/hwtemp/conffiles)
set(CPACK_DEBIAN_HWTEMP_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${HWTEMP_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "hardware-monitoring temperature scan for C++ (shared library)
hostinfo is the C++20 library under hwtemp: it scans the kernel's hwmon
temperature files and gives the readings and every failure as values.
This package holds the shared library.")
# Its shlibs file: a program built against this version needs at least it
# (a 0.x library adds to its interface from one version to the next). The
# ldconfig trigger takes the place of the scripts that CPack would make to
# run ldconfig, which ours, doing nothing, replace.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/libhostinfo/postinst
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/libhostinfo/postrm
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/libhostinfo/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libhostinfo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "hardware-monitoring temperature scan for C++ (development files)
hostinfo is the C++20 library under hwtemp: it scans the kernel's hwmon
temperature files and gives the readings and every failure as values.
This package holds its headers, the static library, the link to the shared
one, a CMake package and a pkg-config file.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${HWTEMP_LIB_PACKAGE} (= ${HWTEMP_DEB_VERSION})")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(HWTEMP_HAVE_LISTEN)
  # hwtemp-export loads libmicrohttpd at run time, where dpkg-shlibdeps does
  # not see it: named here as its shlibs file names it, at least the version
  # built against. CPack adds what dpkg-shlibdeps finds.
  set(CPACK_DEBIAN_HWTEMP_PACKAGE_DEPENDS "${HWTEMP_MICROHTTPD_PACKAGE} (>= ${MICROHTTPD_VERSION})")
endif()
# The maintainer scripts run deb-systemd-helper.
list(APPEND CPACK_DEBIAN_HWTEMP_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
if(BUILD_SHARED_LIBS)
  # The commands link the shared library.
  list(APPEND CPACK_DEBIAN_HWTEMP_PACKAGE_DEPENDS
    "${HWTEMP_LIB_PACKAGE} (= ${HWTEMP_DEB_VERSION})")
endif()
list(JOIN CPACK_DEBIAN_HWTEMP_PACKAGE_DEPENDS ", " CPACK_DEBIAN_HWTEMP_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Read by cpack, which then refuses to make .debs from a build for another
# prefix, whose paths are not Debian's.
set(CPACK_HWTEMP_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_prefix_check.cmake)
include(CPack)
