# The Debian package: `cpack -G DEB` in a build directory (the release preset's for a
# real release) makes quorl_<version>_<arch>.deb from the install rules.
# The maintainer: QUORL_PACKAGE_CONTACT, else DEBFULLNAME and DEBEMAIL as Debian's own
# tools take them, else a placeholder on the documentation domain that a site's build
# should replace.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(QUORL_DEFAULT_CONTACT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(QUORL_DEFAULT_CONTACT "QUORL maintainers <$ENV{DEBEMAIL}>")
  endif()
else()
  set(QUORL_DEFAULT_CONTACT "QUORL maintainers <quorl@example.org>")
endif()
set(QUORL_PACKAGE_CONTACT "${QUORL_DEFAULT_CONTACT}"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")
# Build directories made before kept the old default, whose host is no mail host.
if(QUORL_PACKAGE_CONTACT STREQUAL "QUORL maintainers <quorl@localhost>")
  set_property(CACHE QUORL_PACKAGE_CONTACT PROPERTY VALUE "${QUORL_DEFAULT_CONTACT}")
endif()
if(NOT QUORL_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(WARNING "QUORL_PACKAGE_CONTACT should read 'Name <user@host.domain>', "
                  "not '${QUORL_PACKAGE_CONTACT}': the package's Maintainer field is wrong")
endif()
# The Debian revision of the package: quorl_<version>-<release>_<arch>.deb.
set(QUORL_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")
set(QUORL_PACKAGE_VERSION ${PROJECT_VERSION}-${QUORL_PACKAGE_RELEASE})

set(CPACK_PACKAGE_NAME quorl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORL_PACKAGE_RELEASE})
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

# What Debian asks of every package's /usr/share/doc: the copyright in the machine-readable
# format and the package's changelog, compressed as dh_installchangelogs does.
set(QUORL_CHANGELOG ${PROJECT_BINARY_DIR}/package/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.Debian.in ${QUORL_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${QUORL_CHANGELOG}.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${QUORL_CHANGELOG} > ${QUORL_CHANGELOG}.gz
                   DEPENDS ${QUORL_CHANGELOG})
add_custom_target(quorl_changelog ALL DEPENDS ${QUORL_CHANGELOG}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${QUORL_CHANGELOG}.gz
        DESTINATION ${QUORL_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quorl)

# A stripped install (cpack strips) also drops the compilers' .comment notes, as
# dh_strip does; the install rules of the programs have run by now.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${CMAKE_INSTALL_BINDIR}/quorl ${QUORL_TOOL_DIR}/TAPE ${QUORL_TOOL_DIR}/mkdemo)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"strip --remove-section=.comment \${program} failed\")
      endif()
    endforeach()
  endif()")
set(CPACK_GENERATOR DEB)
include(CPack)
