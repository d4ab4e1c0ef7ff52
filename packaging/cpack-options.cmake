# Read by CPack for each package it builds: the .deb and the .rpm install under /usr; the
# source tarball keeps the source tree's own layout.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
