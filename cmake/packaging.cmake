# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local    the programs, manual pages and docs
#   cd build && cpack -G DEB                      vantor_<version>_<arch>.deb
#
# Manual pages are made from man/*.1.in with the project's version and
# compressed with gzip -9n at build time, as Debian wants them; without gzip
# they are installed as they are.

include(GNUInstallDirs)

install(TARGETS vantor vantor-decode vantor-channel
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VANTOR_MAN_PAGES vantor.1 vantor-decode.1 vantor-channel.1)
find_program(VANTOR_GZIP gzip)
set(VANTOR_MAN_FILES)
foreach(page IN LISTS VANTOR_MAN_PAGES)
  # The release and version come from the project's version.
  set(source ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${source} @ONLY)
  if(VANTOR_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${VANTOR_GZIP} -9n -c ${source} > ${compressed}
      DEPENDS ${source}
      COMMENT "Compressing manual page ${page}"
      VERBATIM)
    list(APPEND VANTOR_MAN_FILES ${compressed})
  else()
    list(APPEND VANTOR_MAN_FILES ${source})
  endif()
endforeach()
add_custom_target(vantor-man ALL DEPENDS ${VANTOR_MAN_FILES})
install(FILES ${VANTOR_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md ${PROJECT_SOURCE_DIR}/docs/report.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A Debian package carries a changelog (native: changelog.gz) and its
# copyright file, packaging/copyright, in Debian's machine-readable format;
# it states the licence of LICENSE.
if(VANTOR_GZIP)
  set(VANTOR_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
  string(CONCAT changelog
    "vantor (${PROJECT_VERSION}) unstable; urgency=medium\n"
    "\n"
    "  * Release ${VANTOR_RELEASE}.${VANTOR_REVISION}: vantor, vantor-decode and vantor-channel, with\n"
    "    manual pages and the stream format.\n"
    "\n"
    " -- Vantor developers <vantor@example.org>  Sun, 20 Dec 2026 00:00:00 +0000\n")
  file(CONFIGURE OUTPUT ${VANTOR_CHANGELOG} CONTENT "${changelog}" @ONLY)
  add_custom_command(
    OUTPUT ${VANTOR_CHANGELOG}.gz
    COMMAND ${VANTOR_GZIP} -9n -c ${VANTOR_CHANGELOG} > ${VANTOR_CHANGELOG}.gz
    DEPENDS ${VANTOR_CHANGELOG}
    VERBATIM)
  add_custom_target(vantor-changelog ALL DEPENDS ${VANTOR_CHANGELOG}.gz)
  install(FILES ${VANTOR_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Build it from a release build; for Debian's hardening
# flags export DEB_BUILD_MAINT_OPTIONS=hardening=+all and configure with
#   -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
#   -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantor developers")
set(CPACK_PACKAGE_CONTACT "Vantor developers <vantor@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vantor developers <vantor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "protect a file for archiving on a base-9 medium")
# The long description, wrapped for Debian; CPack indents it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "vantor protects one file of up to 65,535 bytes as a stream of channel\n"
  "words of eight base-9 digits, guarded by a Reed-Solomon code over\n"
  "GF(307) across blocks of 306 symbols and a second Reed-Solomon code\n"
  "over GF(9) inside every word.\n"
  "\n"
  "vantor-decode recovers the file from a damaged stream, or checks a\n"
  "stream without writing anything and tells how much of its correction\n"
  "capacity the damage has used. vantor-channel writes a damaged copy of a\n"
  "stream for testing.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
