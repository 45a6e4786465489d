# SPDX-License-Identifier: MIT
# Writes the bash completion script: TEMPLATE with the table that KORVEX (the
# tool just built) prints with --completion-table, to OUTPUT.
#   cmake -DKORVEX=... -DTEMPLATE=... -DOUTPUT=... -P completion_generate.cmake
execute_process(COMMAND ${KORVEX} --completion-table
  OUTPUT_VARIABLE KORVEX_COMPLETION_TABLE
  RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT KORVEX_COMPLETION_TABLE MATCHES "command ")
  message(FATAL_ERROR "${KORVEX} --completion-table failed (${status})")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
