# SPDX-License-Identifier: MIT
# Installation under the GNU directory conventions: the public headers,
# libkorvex (the library for the unit) and libkorvex_sim (the same functions
# answered by simulated units), a pkg-config file for each, and a CMake
# package: find_package(Korvex) gives the imported targets Korvex::korvex and
# Korvex::korvex_sim. Everything belongs to the install component "library".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(korvex_install_targets)
foreach(target korvex korvex_sim)
  if(TARGET ${target})
    list(APPEND korvex_install_targets ${target})
  endif()
endforeach()

install(FILES
    ${PROJECT_SOURCE_DIR}/include/korvex.h
    ${PROJECT_SOURCE_DIR}/include/korvex.hpp
    ${PROJECT_SOURCE_DIR}/include/korvex_sim.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT library)

install(TARGETS ${korvex_install_targets}
  EXPORT KorvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(KORVEX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvex)
install(EXPORT KorvexTargets
  NAMESPACE Korvex::
  DESTINATION ${KORVEX_CMAKE_PACKAGE_DIR}
  COMPONENT library)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/KorvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorvexConfig.cmake
  INSTALL_DESTINATION ${KORVEX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/KorvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/KorvexConfig.cmake
    ${PROJECT_BINARY_DIR}/KorvexConfigVersion.cmake
  DESTINATION ${KORVEX_CMAKE_PACKAGE_DIR}
  COMPONENT library)

# The .pc files find the prefix from where they lie, so a tree installed with
# `cmake --install <build> --prefix <elsewhere>` or moved as a whole still
# works; an absolute libdir or includedir is written as it stands.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KORVEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  set(KORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH korvex_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" korvex_pc_up "${korvex_pc_up}")
  set(KORVEX_PC_PREFIX "\${pcfiledir}/${korvex_pc_up}")
  set(KORVEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KORVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KORVEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

foreach(target ${korvex_install_targets})
  if(target STREQUAL "korvex")
    set(KORVEX_PC_DESCRIPTION "Access library for the Korvex USB analogue-input unit")
  else()
    set(KORVEX_PC_DESCRIPTION "The Korvex access library answered by simulated units")
  endif()
  set(KORVEX_PC_NAME ${target})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/korvex.pc.in ${PROJECT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${target}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT library)
endforeach()

# The simulated unit's range table, for applications and for reference (the
# tool carries its own copy built in).
install(FILES ${PROJECT_SOURCE_DIR}/ranges/simulated.toml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex/ranges
  COMPONENT tools)
# The licence, also as a machine-readable Debian copyright file.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE korvex_license_text)
string(REGEX REPLACE "\n\n" "\n.\n" korvex_license_text "${korvex_license_text}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" korvex_license_text " ${korvex_license_text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_BINARY_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT library)
