# Install rules, the CMake package and the pkg-config file.
#
# Three components, packaged as Debian does: hwtemp, the commands, their
# man pages, the systemd units, their options file and the alert rules,
# which every install() that names no component joins; lib, packaged as
# libhostinfo0: the shared library's run-time file, by its SONAME; and dev,
# packaged as libhostinfo-dev: the headers, the static library, the shared
# library's link, the CMake package (which names the static library) and the
# .pc file. The .debs are made in packaging/deb.cmake.
include(CMakePackageConfigHelpers)

install(TARGETS hwtemp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hostinfo EXPORT hostinfoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET hostinfo_shared)
  # Beside the static library, into the packages only: an install from
  # source has one library, whose -lhostinfo it is. A shared object is
  # read, not run: 0644, as Debian asks.
  install(TARGETS hostinfo_shared
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ EXCLUDE_FROM_ALL)
endif()
install(FILES host/sensor_kind.h host/host.h host/host_linux.h host/sensor_reader.h host/sensor_snapshot.h host/sensors.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/host COMPONENT dev)
install(FILES include/hostinfo/error.h include/hostinfo/sensor_reader.h include/hostinfo/sensors.h
  include/hostinfo/temperatures.h ${PROJECT_BINARY_DIR}/include/hostinfo/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo COMPONENT dev)
install(FILES internal/common/common.h internal/common/error.h internal/common/text_forms.h
  internal/common/write.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/internal/common COMPONENT dev)
hwtemp_man_page(hwtemp.1.in)
install(TARGETS hwtemp-export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET hwtemp-export-listen)
  install(TARGETS hwtemp-export-listen RUNTIME DESTINATION ${HWTEMP_LISTEN_HELPER_DIR})
endif()
hwtemp_man_page(hwtemp-export.1.in)
# The units' options file, which both read: Debian's /etc/default for the
# prefix /usr, else etc/default below the prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(HWTEMP_DEFAULTS_DIR /etc/default)
else()
  set(HWTEMP_DEFAULTS_DIR ${CMAKE_INSTALL_SYSCONFDIR}/default)
endif()
install(FILES packaging/default-hwtemp-export RENAME hwtemp-export
  DESTINATION ${HWTEMP_DEFAULTS_DIR})
# The services, for the prefix's systemd directory (/usr/lib/systemd/system
# for /usr), naming the command and the options file where they are
# installed: made at install time, so that a prefix given then (cmake
# --install --prefix, cpack) counts.
foreach(unit hwtemp-export hwtemp-export-textfile)
  install(CODE "set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(HWTEMP_DEFAULTS_FILE \"${HWTEMP_DEFAULTS_DIR}/hwtemp-export\")
    if(NOT IS_ABSOLUTE \"\${HWTEMP_DEFAULTS_FILE}\")
      set(HWTEMP_DEFAULTS_FILE \"\${CMAKE_INSTALL_PREFIX}/\${HWTEMP_DEFAULTS_FILE}\")
    endif()
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.service.in\"
      \"${PROJECT_BINARY_DIR}/systemd/${unit}.service\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/systemd/${unit}.service DESTINATION lib/systemd/system)
endforeach()
# The alert rules for Prometheus (see hwtemp-export(1), ALERT RULES).
install(FILES packaging/prometheus/hwtemp.rules.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/hwtemp/prometheus)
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

include(packaging/deb.cmake)
