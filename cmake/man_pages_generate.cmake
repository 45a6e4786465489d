# SPDX-License-Identifier: MIT
# Writes the man pages with help2man from the tool's own --help: korvex.1 and
# korvex-<command>.1 for each command that `KORVEX --completion-table` lists,
# gzipped, into OUTPUT_DIR (emptied first, so that a command gone takes its
# page with it). Each page's SEE ALSO names the others.
#   cmake -DKORVEX=... -DHELP2MAN=... -DGZIP=... -DVERSION=... -DOUTPUT_DIR=...
#         -P man_pages_generate.cmake
execute_process(COMMAND ${KORVEX} --completion-table
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${KORVEX} --completion-table failed (${status})")
endif()
string(REGEX MATCHALL "\ncommand [^\n]+" lines "\n${table}")

file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(names)
set(pages "korvex\;command-line tool for Korvex USB analogue-input units\;--help")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\ncommand ([^ ]+) ?(.*)$" "\\1" name "${line}")
  string(REGEX REPLACE "^\ncommand ([^ ]+) ?(.*)$" "\\2" summary "${line}")
  string(REPLACE ";" "," summary "${summary}")
  list(APPEND names ${name})
  list(APPEND pages "korvex-${name}\;${summary}\;${name} --help")
endforeach()

set(see_also "[SEE ALSO]\n.BR korvex (1)")
foreach(name IN LISTS names)
  string(APPEND see_also ",\n.BR korvex-${name} (1)")
endforeach()
file(WRITE ${OUTPUT_DIR}/see-also.h2m "${see_also}\n")

foreach(page IN LISTS pages)
  list(GET page 0 program)
  list(GET page 1 summary)
  list(GET page 2 help)
  # The version string is the project's, not --version's, which names the
  # libraries found on the build machine.
  execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr "--name=${summary}"
            "--version-string=${program} ${VERSION}" "--help-option=${help}"
            --include=${OUTPUT_DIR}/see-also.h2m --output=${OUTPUT_DIR}/${program}.1 ${KORVEX}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${program} (${status})")
  endif()
  execute_process(COMMAND ${GZIP} -9nf ${OUTPUT_DIR}/${program}.1 RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${program}.1 (${status})")
  endif()
endforeach()
file(REMOVE ${OUTPUT_DIR}/see-also.h2m)
