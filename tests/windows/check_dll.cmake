# SPDX-License-Identifier: MIT
# Fails unless LIBRARY (a DLL) is 64-bit, exports exactly the functions that
# the HEADERS declare with KORVEX_API, under their plain names, and imports
# from exactly the DLLs listed in IMPORTS (compared without case).
#   cmake -DOBJDUMP=... -DLIBRARY=... -DHEADERS="a.h;b.h" -DIMPORTS="KERNEL32.dll;..." -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${LIBRARY}")
endif()
get_filename_component(dll ${LIBRARY} NAME)

if(NOT dump MATCHES "file format pei-x86-64")
  message(FATAL_ERROR "${dll} is not a 64-bit (x86-64) DLL")
endif()

# What the headers promise.
include(${CMAKE_CURRENT_LIST_DIR}/../abi/declared_exports.cmake)
korvex_declared_exports(expected_exports ${HEADERS})

# What the DLL has: the import directory's "DLL Name:" lines, and the names
# of the export name pointer table ("[   n] Name", one word on the line).
set(imports "")
set(exports "")
set(in_name_table FALSE)
string(REPLACE "\n" ";" lines "${dump}")
foreach(line ${lines})
  if(line MATCHES "DLL Name: ([^ \t]+)")
    string(TOUPPER "${CMAKE_MATCH_1}" import)
    list(APPEND imports ${import})
  elseif(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(in_name_table TRUE)
  elseif(in_name_table AND line MATCHES "^[ \t]*\\[[ 0-9]+\\][ \t]+([A-Za-z_][A-Za-z0-9_@]*)[ \t]*$")
    list(APPEND exports ${CMAKE_MATCH_1})
  elseif(in_name_table AND NOT line MATCHES "^[ \t]*$")
    set(in_name_table FALSE)
  endif()
endforeach()

set(expected_imports "")
foreach(import ${IMPORTS})
  string(TOUPPER "${import}" import)
  list(APPEND expected_imports ${import})
endforeach()

foreach(kind exports imports)
  list(SORT ${kind})
  list(REMOVE_DUPLICATES expected_${kind})
  list(SORT expected_${kind})
  if(NOT "${${kind}}" STREQUAL "${expected_${kind}}")
    set(extra ${${kind}})
    set(missing ${expected_${kind}})
    if(expected_${kind})
      list(REMOVE_ITEM extra ${expected_${kind}})
    endif()
    if(${kind})
      list(REMOVE_ITEM missing ${${kind}})
    endif()
    message(FATAL_ERROR "${dll} ${kind}: unexpected [${extra}], missing [${missing}]")
  endif()
endforeach()
list(LENGTH exports export_count)
message(STATUS "${dll}: 64-bit, ${export_count} exports as declared, imports ${imports}")
