# Read by cpack before it makes packages (see deb.cmake): a .deb installs
# into /usr, with Debian's library directory, only from a build configured
# for that prefix.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_HWTEMP_CONFIGURED_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "the .debs are made from a build configured with "
    "-DCMAKE_INSTALL_PREFIX=/usr; this one installs into ${CPACK_HWTEMP_CONFIGURED_PREFIX}")
endif()
