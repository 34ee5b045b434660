# The Debian package: `cpack -G DEB` in the build folder makes
# tavelin_<version>_<arch>.deb from the install rules.

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavelin RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavelin)
set(CPACK_PACKAGE_VENDOR "Tavelin developers")
set(CPACK_PACKAGE_CONTACT "Tavelin developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exchange two colours in a batch of image files")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavelin exchanges two colours in a batch of image files: every pixel that equals\n\
the first colour becomes the second and every pixel that equals the second becomes\n\
the first. Each file is written back in place: a PNG as PNG, changing only the\n\
swapped colours, any other file as an uncompressed 24-bit BMP. It reads BMP\n\
files of every common bit depth, binary PPM and PGM files, and PNG.\n\
.\n\
The package holds the desktop program tavelin, whose window is in Japanese, and\n\
the command-line program tavelin-swap, which needs no desktop.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tavelin developers")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from the binaries; what the program opens at run time
# without linking it is named by hand: the Japanese font the window asks for,
# Qt's own Japanese texts, and the opener of files from the list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian keeps manual pages compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/GzipManPages.cmake)

include(CPack)
