# Install rules and the Debian package (`make package`): the program, its .desktop file, icons,
# man page and AppStream metadata; nothing else of the build (tools, benchmarks, tests).
#
# CPack's DEB generator packs what these rules install from the build that already exists;
# dpkg-shlibdeps reads the program's linked libraries for the Depends line, so the package
# needs no debian/ folder of its own and no second build.
include(GNUInstallDirs)

set(PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)
set(APP_ID io.github.tessro.Pictavo)

# The desktop offers the program ("Open with") for the MIME types of the accepted input formats,
# read from their list so the two cannot drift apart.
set(INPUT_FORMATS_LIST ${CMAKE_SOURCE_DIR}/src/imagecore/formats/input_formats.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${INPUT_FORMATS_LIST})
file(STRINGS ${INPUT_FORMATS_LIST} MIME_LINES REGEX "\\.mime = \"[^\"]+\"")
set(INPUT_MIME_TYPES "")
foreach(line IN LISTS MIME_LINES)
  string(REGEX REPLACE ".*\\.mime = \"([^\"]+)\".*" "\\1" mime "${line}")
  string(APPEND INPUT_MIME_TYPES "${mime};")
endforeach()
set(DESKTOP_FILE ${CMAKE_BINARY_DIR}/${APP_ID}.desktop)
configure_file(${PACKAGING_DIR}/${APP_ID}.desktop.in ${DESKTOP_FILE} @ONLY)

# Debian keeps man pages compressed, with no name or time stamp in the gzip header.
set(MAN_PAGE ${CMAKE_BINARY_DIR}/tessro-pictavo.1.gz)
add_custom_command(OUTPUT ${MAN_PAGE}
                   COMMAND gzip -9 -n -c ${PACKAGING_DIR}/tessro-pictavo.1 > ${MAN_PAGE}
                   DEPENDS ${PACKAGING_DIR}/tessro-pictavo.1 VERBATIM)
add_custom_target(man-page ALL DEPENDS ${MAN_PAGE})

install(TARGETS tessro-pictavo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PACKAGING_DIR}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PACKAGING_DIR}/tessro-pictavo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 256 128 64 48 32 16)
  install(FILES ${PACKAGING_DIR}/icons/tessro-pictavo-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tessro-pictavo.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessro-pictavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tessro)
set(PICTAVO_MAINTAINER "Tessro Pictavo developers <pictavo@tessro.invalid>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${PICTAVO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepare local photos for publishing")
set(CPACK_PACKAGE_DESCRIPTION "\
Add JPG, PNG and WebP photos, give each a title, pick the versions to make (article width,
product square, portrait...) and export them as JPG or WebP files named after the title,
with the title in the file's XMP metadata. Full-size previews show the exact bytes that
will be written. Everything happens locally; no existing file is ever overwritten.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/tessro/pictavo)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
