# The Debian package, made by `cpack -G DEB` in a build tree; scripts/package.sh
# builds a release tree for it and runs cpack. The package's dependencies come
# from the shared libraries the executable links (dpkg-shlibdeps), so they
# follow whatever the build machine's Debian offers.
set(PLEXORA_PACKAGE_MAINTAINER "Plexora <support@plexora.ru>" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME plexora)
set(CPACK_PACKAGE_VENDOR Plexora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast viewer for urban-planning zoning maps")
set(CPACK_PACKAGE_DESCRIPTION
    "Plexora opens zoning-map PDFs: it takes the map picture out of a PDF, cuts it
into tiles once and shows it in a deep-zoom viewer that loads only the visible
part, so that even very large maps pan and zoom smoothly. Converted maps stay
in a library of cards. The interface is in Russian.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # plexora_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PLEXORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://plexora.ru/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's place for the licence terms: Plexora under GPL-3.0-or-later (the
# full text is /usr/share/common-licenses/GPL-3 on every Debian system, and
# LICENSE in the sources), OpenSeadragon under BSD-3-Clause.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION share/doc/plexora)

include(CPack)
