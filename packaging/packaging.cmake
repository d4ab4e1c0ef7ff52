# Installing zomek as a system tool (cmake --install, DESTDIR honoured) and its .deb and .rpm
# packages (the `package` target, built with CPack).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(ZOMEK_PACKAGE_MAINTAINER "zomek maintainers <zomek@example.org>"
    CACHE STRING "Maintainer named in the packages")
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# zomek(8)'s FILES, ENVIRONMENT, EXIT STATUS and JSON document are printed from the code's
# tables at build time and put into zomek.8.in.
add_executable(zomek_doc_sections ${CMAKE_CURRENT_LIST_DIR}/doc_sections.cc)
target_link_libraries(zomek_doc_sections PRIVATE zomek_core)
add_custom_command(
  OUTPUT ${packaging_out}/zomek.8
  COMMAND ${CMAKE_COMMAND} -DSECTIONS=$<TARGET_FILE:zomek_doc_sections>
          -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/zomek.8.in -DOUTPUT=${packaging_out}/zomek.8
          -DPROJECT_VERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake
  DEPENDS zomek_doc_sections ${CMAKE_CURRENT_LIST_DIR}/zomek.8.in
          ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${packaging_out}/zomek.8)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${packaging_out}/changelog @ONLY)

# The daily check: a service and its timer, installed but not enabled, and the settings they
# read. Units go where the system's systemd looks for packaged units.
pkg_get_variable(systemd_unit_dir systemd systemdsystemunitdir)
if(NOT systemd_unit_dir)
  set(systemd_unit_dir /usr/lib/systemd/system)
endif()
set(ZOMEK_SYSTEMD_UNIT_DIR ${systemd_unit_dir} CACHE PATH "Where the systemd units are installed")
set(ZOMEK_SBINDIR ${CMAKE_INSTALL_FULL_SBINDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/zomek-check.service.in
               ${packaging_out}/zomek-check.service @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/zomek-check.timer
               ${packaging_out}/zomek-check.timer COPYONLY)
# The Slurm health check, for HealthCheckProgram or NHC, which name it by its full path.
configure_file(${CMAKE_CURRENT_LIST_DIR}/zomek-healthcheck.in ${packaging_out}/zomek-healthcheck
               @ONLY)
set(zomek_defaults ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/zomek)
file(WRITE ${packaging_out}/conffiles "${zomek_defaults}\n")

install(TARGETS zomek RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${packaging_out}/zomek.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zomek.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME zomek)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${packaging_out}/zomek-check.service ${packaging_out}/zomek-check.timer
        DESTINATION ${ZOMEK_SYSTEMD_UNIT_DIR})
install(PROGRAMS ${packaging_out}/zomek-healthcheck
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zomek)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/zomek.default
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME zomek)
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/ansible)
  # The playbooks beside their README and example inventory; the role where ansible-core looks
  # for roles, so the playbooks find it from anywhere.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/ansible/
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zomek/ansible
          PATTERN roles EXCLUDE
          PATTERN __pycache__ EXCLUDE
          PATTERN "*.pyc" EXCLUDE
          PATTERN "*_test.py" EXCLUDE)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/ansible/roles/zomek_firmware
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/roles
          PATTERN __pycache__ EXCLUDE
          PATTERN "*.pyc" EXCLUDE
          # The role's helper scripts keep the execute bits their first line asks for.
          PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# Tests of what gets installed. The page's test needs mandoc, which tools/install-deps installs
# for `make test`; without it the test fails rather than skip.
if(ZOMEK_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME packaging.completion
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/completion_test.py)
  add_test(NAME packaging.manpage
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/manpage_test.py
                   ${packaging_out}/zomek.8 ${CMAKE_CURRENT_LIST_DIR}/zomek.bash-completion
                   $<TARGET_FILE:zomek> $<TARGET_FILE:zomek_doc_sections>)
  add_test(NAME packaging.readme
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme_test.py
                   ${CMAKE_SOURCE_DIR}/README.md $<TARGET_FILE:zomek_doc_sections>)
  add_test(NAME packaging.role_readme
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/role_readme_test.py)
  add_test(NAME packaging.units
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/units_test.py
                   ${packaging_out}/zomek-check.service ${packaging_out}/zomek-check.timer
                   ${packaging_out}/zomek.8 ${CMAKE_CURRENT_LIST_DIR}/systemd/zomek.default)
  set_tests_properties(packaging.completion packaging.manpage packaging.readme
                       packaging.role_readme packaging.units
                       PROPERTIES LABELS packaging ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME zomek)
set(CPACK_PACKAGE_VENDOR "Qorvex")
set(CPACK_PACKAGE_CONTACT ${ZOMEK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware reader and updater for Ravev OPA host fabric adapters")
set(CPACK_PACKAGE_DESCRIPTION
    "zomek lists the Ravev OPA host fabric adapters on the PCI bus, shows the
firmware each one runs and what a firmware bundle's catalogue offers, and
flashes the chosen image through the bundle's EPROM tool. It writes an XML
discovery report for a deployment manager and applies the answered report.
Runs from Ansible, clush or a batch scheduler get a non-interactive mode, JSON
output and distinct exit statuses; an Ansible role and playbooks are included.")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_ZOMEK_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_ZOMEK_PACKAGING_OUT ${packaging_out})
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the packages of the libraries the binary links (libxml2, libpci3, the C
# and C++ run-time); libcrypto and libsystemd are opened at run time, so their packages are named
# here; lspci is run as a program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0), libsystemd0, pciutils, python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_out}/conffiles)

# The binary's libraries by their EL package names: libxml-2.0 is libxml2, libpci is
# pciutils-libs, libcrypto is openssl-libs, libsystemd is systemd-libs. rpmbuild adds the sonames
# and symbol versions of the linked ones itself; the two opened at run time are named only here.
set(CPACK_RPM_FILE_NAME zomek-${PROJECT_VERSION}.${CMAKE_SYSTEM_PROCESSOR}.rpm)
set(CPACK_RPM_PACKAGE_REQUIRES
    "libxml2, pciutils-libs, openssl-libs, systemd-libs, pciutils, python3")
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_URL "https://example.org/zomek")
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_LIST_DIR}/rpm-changelog)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define packager ${ZOMEK_PACKAGE_MAINTAINER}")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/sbin /usr/share/man /usr/share/man/man8 /usr/share/bash-completion
    /usr/share/bash-completion/completions /usr/share/ansible /usr/share/ansible/roles
    /etc/default /lib /lib/systemd /lib/systemd/system /usr/lib/systemd /usr/lib/systemd/system
    /usr/libexec)
# Files installed to an absolute path are marked %config by CPack: the settings stay so, the
# units are listed plainly.
set(CPACK_RPM_USER_FILELIST "%config(noreplace) ${zomek_defaults}"
    "%attr(0644,root,root) ${ZOMEK_SYSTEMD_UNIT_DIR}/zomek-check.service"
    "%attr(0644,root,root) ${ZOMEK_SYSTEMD_UNIT_DIR}/zomek-check.timer")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME zomek-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "^${CMAKE_SOURCE_DIR}/\\.git" "^${CMAKE_SOURCE_DIR}/build[^/]*/" "__pycache__"
    "\\.pyc$")
include(CPack)
