# Installation and the Debian packages.
#
#   cmake --install build --prefix /usr/local    the programs, manual pages and docs,
#                                                 the library, its header and package files
#   cd build && cpack -G DEB                      vantor, libvantor2 and libvantor-dev,
#                                                 <name>_<version>_<arch>.deb
#
# Three components, one a Debian package each: `programs` (vantor, the
# programs linked to the static codec), `lib` (libvantor2, the shared
# library) and `dev` (libvantor-dev: the header, the static library, the
# CMake package and the pkg-config file).
#
# Manual pages are made from man/*.1.in with the project's version and
# compressed with gzip -9n at build time, as Debian wants them; without gzip
# they are installed as they are.

include(CMakePackageConfigHelpers)

# VANTOR_INSTALLED_PROGRAMS: every program, or vantor alone for the codec
# alone (VANTOR_CODEC_ONLY); each brings its manual page.
install(TARGETS ${VANTOR_INSTALLED_PROGRAMS}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

# The library: find_package(vantor) and pkg-config --libs vantor.
set(VANTOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantor)
install(TARGETS vantor_shared EXPORT vantorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(TARGETS vantor_codec EXPORT vantorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/vantor/vantor.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor COMPONENT dev)
install(EXPORT vantorTargets NAMESPACE vantor:: DESTINATION ${VANTOR_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vantorConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/packaging/vantorConfig.cmake
                              INSTALL_DESTINATION ${VANTOR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/vantorConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/vantorConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/vantorConfigVersion.cmake
        DESTINATION ${VANTOR_CMAKE_DIR} COMPONENT dev)
# The pkg-config file finds the prefix from where it stands, so that it
# holds wherever the tree is installed.
file(RELATIVE_PATH VANTOR_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(VANTOR_PC_PREFIX "\${pcfiledir}/${VANTOR_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/vantor.pc.in ${PROJECT_BINARY_DIR}/packaging/vantor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/vantor.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(VANTOR_MAN_PAGES)
foreach(program ${VANTOR_INSTALLED_PROGRAMS})
  list(APPEND VANTOR_MAN_PAGES ${program}.1)
endforeach()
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
install(FILES ${VANTOR_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md ${PROJECT_SOURCE_DIR}/docs/report.md ${PROJECT_SOURCE_DIR}/docs/sets.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
# The page that reads streams in a browser, beside the format it reads.
if(VANTOR_READER_PAGE)
  install(FILES ${VANTOR_READER_PAGE} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
endif()

# A Debian package carries a changelog (native: changelog.gz) and its
# copyright file, packaging/copyright, in Debian's machine-readable format;
# it states the licence of LICENSE.
if(VANTOR_GZIP)
  set(VANTOR_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
  string(CONCAT changelog
    "vantor (${PROJECT_VERSION}) unstable; urgency=medium\n"
    "\n"
    "  * vantor-decode never calls a block exact when its words fit more than\n"
    "    one block (a word lost at one end and one gained at the other read as\n"
    "    the block's own turn): such a block is ambiguous, not guessed, and an\n"
    "    expected SHA-256 chooses among its alternatives.\n"
    "  * The library's interface changed: decode_options::check,\n"
    "    block_outcome::ambiguous, block_report::alternatives and the result's\n"
    "    blocks_ambiguous, checks_made and settled_by_check. Its SONAME is now\n"
    "    libvantor.so.2, in the package libvantor2; programs linked to\n"
    "    libvantor.so.1 need rebuilding to use it.\n"
    "  * A stream that shrinks or changes under vantor-decode is that stream's\n"
    "    damage, never the end of the run, and each stream's report is out as\n"
    "    soon as it is done.\n"
    "\n"
    " -- Vantor developers <vantor@example.org>  Fri, 01 Jan 2027 00:00:00 +0000\n"
    "\n"
    "vantor (2.2) unstable; urgency=medium\n"
    "\n"
    "  * Release R 02.02: vantor, vantor-decode and vantor-channel, with\n"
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
endif()
# Every package has its own doc folder with both.
foreach(component_package programs:vantor lib:libvantor2 dev:libvantor-dev)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  if(VANTOR_GZIP)
    install(FILES ${VANTOR_CHANGELOG}.gz DESTINATION ${doc_dir} COMPONENT ${component})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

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
# Each package's synopsis is the first line of its description.
set(VANTOR_SUMMARY "protect a file for archiving on a base-9 medium")
# The long description, wrapped for Debian; CPack indents it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "vantor protects one file of up to 65,535 bytes as a stream of channel\n"
  "words of eight base-9 digits, guarded by a Reed-Solomon code over\n"
  "GF(307) across blocks of 306 symbols and a second Reed-Solomon code\n"
  "over GF(9) inside every word.\n"
  "\n"
  "vantor-decode recovers the file from a damaged stream, or checks a\n"
  "stream without writing anything and tells how much of its correction\n"
  "capacity the damage has used. vantor-pack protects a file of any size as\n"
  "a set of streams with Reed-Solomon parity across them, so that whole\n"
  "streams may be lost, vantor-unpack restores it, and vantor-repair writes\n"
  "again what a set has lost while its parity still covers it. vantor-channel\n"
  "writes a damaged copy of a stream for testing.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs lib dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vantor)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${VANTOR_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libvantor2)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_LIB_DESCRIPTION
  "library to protect a file for archiving on a base-9 medium\n"
  "libvantor encodes a file of up to 65,535 bytes held in memory as a\n"
  "stream of channel words of eight base-9 digits, guarded by two stacked\n"
  "Reed-Solomon codes, and decodes a damaged stream back into the file,\n"
  "with a report of what was repaired.\n"
  "\n"
  "This package holds the shared library.")
# The shared library's shlibs file and the ldconfig trigger, as Debian
# wants them for a library package.
configure_file(${PROJECT_SOURCE_DIR}/packaging/libvantor2/shlibs.in ${PROJECT_BINARY_DIR}/packaging/libvantor2/shlibs
               @ONLY)
# CPack would call ldconfig from postinst and postrm; these do nothing.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/libvantor2/shlibs
                                           ${PROJECT_SOURCE_DIR}/packaging/libvantor2/triggers
                                           ${PROJECT_SOURCE_DIR}/packaging/libvantor2/postinst
                                           ${PROJECT_SOURCE_DIR}/packaging/libvantor2/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvantor-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvantor2 (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
  "library to protect a file for archiving on a base-9 medium (development)\n"
  "libvantor encodes a file of up to 65,535 bytes held in memory as a\n"
  "stream of channel words of eight base-9 digits, guarded by two stacked\n"
  "Reed-Solomon codes, and decodes a damaged stream back into the file,\n"
  "with a report of what was repaired.\n"
  "\n"
  "This package holds the header <vantor/vantor.h>, the static library, the\n"
  "CMake package (find_package(vantor)) and the pkg-config file.")
include(CPack)
