# SPDX-License-Identifier: MIT
# Windows: korvex-<version>-windows-x86_64.zip in the build folder, holding
# korvex.exe beside korvex.dll and korvex_sim.dll, the licence and a README,
# made with every build (target korvex_windows_zip).
if(NOT WIN32 OR NOT TARGET korvex_cli OR NOT TARGET korvex OR NOT TARGET korvex_sim)
  return()
endif()
set(KORVEX_ZIP_NAME korvex-${PROJECT_VERSION}-windows-x86_64)
set(KORVEX_ZIP ${PROJECT_BINARY_DIR}/${KORVEX_ZIP_NAME}.zip)
set(KORVEX_ZIP_STAGE ${PROJECT_BINARY_DIR}/zip/${KORVEX_ZIP_NAME})
set(KORVEX_VERSION ${PROJECT_VERSION})
# Windows' own editors want CRLF line ends in a text file.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
               ${PROJECT_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/zip/LICENSE.txt
               COPYONLY)
add_custom_command(
  OUTPUT ${KORVEX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVEX_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEX_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korvex_cli> $<TARGET_FILE:korvex>
          $<TARGET_FILE:korvex_sim> ${PROJECT_BINARY_DIR}/zip/README.txt
          ${PROJECT_BINARY_DIR}/zip/LICENSE.txt ${KORVEX_ZIP_STAGE}
  COMMAND ${CMAKE_STRIP} --strip-unneeded ${KORVEX_ZIP_STAGE}/korvex.exe
          ${KORVEX_ZIP_STAGE}/korvex.dll ${KORVEX_ZIP_STAGE}/korvex_sim.dll
  COMMAND ${CMAKE_COMMAND} -E tar cf ${KORVEX_ZIP} --format=zip ${KORVEX_ZIP_NAME}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/zip
  DEPENDS korvex_cli korvex korvex_sim ${PROJECT_BINARY_DIR}/zip/README.txt
          ${PROJECT_BINARY_DIR}/zip/LICENSE.txt
  COMMENT "Windows zip: ${KORVEX_ZIP}"
  VERBATIM)
add_custom_target(korvex_windows_zip ALL DEPENDS ${KORVEX_ZIP})
