# SPDX-License-Identifier: MIT
# The tool's man pages (help2man, Debian `help2man`) and its bash completion,
# both made at build time from the korvex just built (its --help and its
# --completion-table), so that neither falls behind the command line, and
# installed with the tool (component "tools", so also in the .deb). A
# cross-build makes neither: its tool does not run here.
if(CMAKE_CROSSCOMPILING OR NOT TARGET korvex_cli)
  return()
endif()
include(GNUInstallDirs)

set(KORVEX_COMPLETION_FILE ${PROJECT_BINARY_DIR}/shell/bash-completion/korvex)
add_custom_command(
  OUTPUT ${KORVEX_COMPLETION_FILE}
  COMMAND ${CMAKE_COMMAND} -DKORVEX=$<TARGET_FILE:korvex_cli>
          -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/korvex-completion.bash.in
          -DOUTPUT=${KORVEX_COMPLETION_FILE} -P ${CMAKE_CURRENT_LIST_DIR}/completion_generate.cmake
  DEPENDS korvex_cli ${CMAKE_CURRENT_LIST_DIR}/korvex-completion.bash.in
          ${CMAKE_CURRENT_LIST_DIR}/completion_generate.cmake
  COMMENT "bash completion for korvex"
  VERBATIM)
add_custom_target(korvex_completion ALL DEPENDS ${KORVEX_COMPLETION_FILE})
install(FILES ${KORVEX_COMPLETION_FILE}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  COMPONENT tools)

find_program(KORVEX_HELP2MAN help2man)
find_program(KORVEX_GZIP gzip)
if(NOT KORVEX_HELP2MAN OR NOT KORVEX_GZIP)
  message(STATUS "man pages: no help2man or gzip (Debian: help2man), none made")
  return()
endif()
set(KORVEX_MAN_DIR ${PROJECT_BINARY_DIR}/shell/man1)
add_custom_command(
  OUTPUT ${KORVEX_MAN_DIR}/korvex.1.gz
  COMMAND ${CMAKE_COMMAND} -DKORVEX=$<TARGET_FILE:korvex_cli> -DHELP2MAN=${KORVEX_HELP2MAN}
          -DGZIP=${KORVEX_GZIP} -DVERSION=${PROJECT_VERSION} -DOUTPUT_DIR=${KORVEX_MAN_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/man_pages_generate.cmake
  DEPENDS korvex_cli ${CMAKE_CURRENT_LIST_DIR}/man_pages_generate.cmake
  COMMENT "man pages for korvex"
  VERBATIM)
add_custom_target(korvex_man_pages ALL DEPENDS ${KORVEX_MAN_DIR}/korvex.1.gz)
install(DIRECTORY ${KORVEX_MAN_DIR}/
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT tools
  FILES_MATCHING PATTERN "*.1.gz")
