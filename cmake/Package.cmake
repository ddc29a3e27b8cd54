# The Debian package: `cpack -G DEB` in a build directory (the release preset's for a
# real release) makes quorl_<version>_<arch>.deb from the install rules.
set(QUORL_PACKAGE_CONTACT "QUORL maintainers <quorl@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME quorl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tape restore door for multi-line BBSes")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "QUORL lists a site's tape backup volumes to a BBS caller, restores the file the\n"
       "caller names with the site's tape software and sends it with one of the BBS's\n"
       "transfer programs. The reference TAPE program, which restores from archive\n"
       "files, is installed in /usr/lib/quorl/bin.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The ZMODEM programs most download.cfg entries name.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lrzsz)
set(CPACK_GENERATOR DEB)
include(CPack)
