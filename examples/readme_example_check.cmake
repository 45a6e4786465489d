# SPDX-License-Identifier: MIT
# Fails unless the C block that follows "<!-- example: FILE -->" in README
# is a verbatim part of FILE, so the README shows the code the tests run.
#   cmake -DREADME=... -DEXAMPLE=... -DNAME=examples/acquisition.c -P readme_example_check.cmake
file(READ "${README}" readme)
file(READ "${EXAMPLE}" example)
set(marker "<!-- example: ${NAME} -->\n```c\n")
string(FIND "${readme}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README has no C block marked <!-- example: ${NAME} -->")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR at "${at} + ${marker_length}")
string(SUBSTRING "${readme}" ${at} -1 rest)
string(FIND "${rest}" "\n```" end)
if(end EQUAL -1)
  message(FATAL_ERROR "README's block for ${NAME} is not closed")
endif()
string(SUBSTRING "${rest}" 0 ${end} block)
string(FIND "${example}" "${block}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "README's block for ${NAME} differs from the file: copy it again")
endif()
