# The Debian package: `cpack -G DEB` in the build folder makes
# marvola_<version>_amd64.deb from what `cmake --install` installs (the
# programs, their private library, the menu entry, the ChordPro type, icons,
# manual pages and documents; the team server, tests and benchmarks install
# nothing).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marvola)
set(CPACK_PACKAGE_VENDOR "Marvola developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Marvola developers <dev@marvola.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "songbook for chord charts, setlists and live performance")
# Debian's long description: paragraphs separated by lines of " ." (cpack
# indents every line by one space).
set(CPACK_PACKAGE_DESCRIPTION [=[
Marvola keeps a library of songs written in ChordPro notation and shows
them with chords over lyrics in a reader that transposes, detects the key,
and scrolls or pages at any zoom, with a dark stage mode and foot-pedal
navigation.
.
Songs are written and revised in an editor with a live preview; setlists
are prepared and played item by item; charts are annotated with highlights,
notes and ink. Everything lives in a local library; with a team workspace
the songs, setlists and annotations of a band sync between its devices.
.
The package also holds marvola-cli, which parses, transposes, imports and
renders ChordPro songs from the shell.]=])
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The menu entry names the installed program; installing through DESTDIR
# keeps the prefix /usr rather than cpack's staging folder.
set(CPACK_SET_DESTDIR ON)
# The application library carries debug information worth 100 MB.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps names the Qt, SQLite, keychain and animation libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
