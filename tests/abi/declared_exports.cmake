# SPDX-License-Identifier: MIT
# korvex_declared_exports(<out> <header>...): the functions that the headers
# declare with KORVEX_API, by name. Used by the export checks of both
# platforms (cmake -P scripts).
function(korvex_declared_exports out)
  set(names "")
  foreach(header ${ARGN})
    file(READ ${header} text)
    string(REGEX MATCHALL "KORVEX_API [^;(]*[ *](Korvex[A-Za-z_]*)[ ]*\\(" declarations "${text}")
    foreach(declaration ${declarations})
      string(REGEX REPLACE ".*[ *](Korvex[A-Za-z_]*)[ ]*\\($" "\\1" name "${declaration}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
