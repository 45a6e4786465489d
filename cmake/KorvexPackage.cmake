# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in a build tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/build-deb does both).
#
# One package, korvex, holds everything that `cmake --install` installs: the
# library and the simulated one, the headers, pkg-config and CMake files, the
# tool, the udev rule template and the range table. The tool and the Python
# package load the library at run time, so every user needs it, and the
# development files are a few kilobytes; a split into libkorvex0 /
# libkorvex-dev / korvex-tools pays off once a second soname must be
# installable beside the first.
set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VENDOR "the Korvex developers")
set(CPACK_PACKAGE_CONTACT "the Korvex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "access library and tool for the Korvex USB analogue-input unit")
set(CPACK_PACKAGE_DESCRIPTION "libkorvex (units over libusb-1.0) and libkorvex_sim \
(simulated units) with their C headers, pkg-config and CMake files, and the korvex \
command-line tool.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Dependencies from the binaries' own needs (libusb-1.0-0, libc6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every component (library, tools) in the one package.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_GENERATOR DEB)
include(CPack)
