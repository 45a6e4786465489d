# SPDX-License-Identifier: MIT
# Fails unless the C block (LANGUAGE's, if given) that follows
# "<!-- example: FILE -->" in README (or any page) is a verbatim part of FILE,
# so the page shows the code the tests run.
#   cmake -DREADME=... -DEXAMPLE=... -DNAME=examples/acquisition.c [-DLANGUAGE=cpp] -P readme_example_check.cmake
if(NOT LANGUAGE)
  set(LANGUAGE c)
endif()
file(READ "${README}" readme)
file(READ "${EXAMPLE}" example)
set(marker "<!-- example: ${NAME} -->\n```${LANGUAGE}\n")
string(FIND "${readme}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README has no ${LANGUAGE} block marked <!-- example: ${NAME} -->")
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
