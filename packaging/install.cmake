# Install rules, the CMake package and the pkg-config file.
#
# Two components, packaged as Debian does: hwtemp, the commands and their
# man pages (and a shared library's run-time file), which every install()
# that names no component joins; and dev, packaged as libhostinfo-dev: the
# headers, the static library, the CMake package and the .pc file. The
# .debs are made in packaging/deb.cmake.
include(CMakePackageConfigHelpers)

install(TARGETS hwtemp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hostinfo EXPORT hostinfoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hwtemp NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES host/sensor_kind.h host/host.h host/host_linux.h host/sensor_reader.h host/sensor_snapshot.h host/sensors.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/host COMPONENT dev)
install(FILES internal/common/common.h internal/common/error.h internal/common/text_forms.h
  internal/common/write.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hostinfo/internal/common COMPONENT dev)
hwtemp_man_page(hwtemp.1.in)
install(TARGETS hwtemp-export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET hwtemp-export-listen)
  install(TARGETS hwtemp-export-listen RUNTIME DESTINATION ${HWTEMP_LISTEN_HELPER_DIR})
endif()
hwtemp_man_page(hwtemp-export.1.in)
# The services, for the prefix's systemd directory (/usr/lib/systemd/system
# for /usr), naming the command where it is installed: made at install time,
# so that a prefix given then (cmake --install --prefix, cpack) counts.
foreach(unit hwtemp-export hwtemp-export-textfile)
  install(CODE "set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.service.in\"
      \"${PROJECT_BINARY_DIR}/systemd/${unit}.service\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/systemd/${unit}.service DESTINATION lib/systemd/system)
endforeach()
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
