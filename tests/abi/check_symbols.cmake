# SPDX-License-Identifier: MIT
# Fails unless the symbol table of LIBRARY (all of it, hidden symbols too,
# names demangled) names each of PRESENT and none of ABSENT. Names are
# matched as parts of a symbol's name. A PRESENT name also shows that the
# table is there to be read: a stripped library would pass any ABSENT.
#   cmake -DNM=nm -DLIBRARY=... "-DPRESENT=a;b" "-DABSENT=c;d" -P check_symbols.cmake
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
get_filename_component(library_name ${LIBRARY} NAME)
foreach(name ${PRESENT})
  string(FIND "${symbols}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${library_name} has no symbol ${name}")
  endif()
endforeach()
foreach(name ${ABSENT})
  string(FIND "${symbols}" "${name}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${library_name} holds ${name}")
  endif()
endforeach()
message(STATUS "${library_name}: has [${PRESENT}], holds none of [${ABSENT}]")
