# SPDX-License-Identifier: MIT
# The `docs` target: the API reference of include/*.h with Doxygen (Debian
# `doxygen`), every warning an error, an undocumented declaration included.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  message(STATUS "API reference: no doxygen (Debian: doxygen), no docs target")
  return()
endif()
set(KORVEX_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${KORVEX_DOCS_DIR}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND Doxygen::doxygen ${KORVEX_DOCS_DIR}/Doxyfile
  WORKING_DIRECTORY ${KORVEX_DOCS_DIR}
  COMMENT "API reference: ${KORVEX_DOCS_DIR}/html/index.html"
  VERBATIM)
