# SPDX-License-Identifier: MIT
# Installs the build tree's library component into a fresh prefix, then
# builds the tiny application against that prefix twice, through
# find_package(Korvex) and through pkg-config, and runs what it built.
#
# -D BUILD_DIR, WORK_DIR, APP_DIR, GENERATOR, C_COMPILER, EXTRA_FLAGS
# (compile and link flags the application needs too, e.g. sanitizers), and
# WITH_TOOL: the tool too, installed and run from outside the build tree.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component library)
foreach(header korvex.h korvex_sim.h)
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "include/${header} was not installed")
  endif()
endforeach()

# find_package(Korvex)
run("configure with find_package" ${CMAKE_COMMAND} -S ${APP_DIR} -B ${WORK_DIR}/with-cmake
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run("build with find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
run("run (find_package, libkorvex_sim)" ${WORK_DIR}/with-cmake/korvex_app_sim)
message(STATUS "find_package: ${run_output}")
run("run (find_package, libkorvex)" ${WORK_DIR}/with-cmake/korvex_app)
message(STATUS "find_package: ${run_output}")

# pkg-config
file(GLOB_RECURSE pc_file ${prefix}/korvex.pc)
if(NOT pc_file)
  message(FATAL_ERROR "korvex.pc was not installed")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
foreach(library korvex_sim korvex)
  run("pkg-config ${library}" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
      pkg-config --cflags --libs ${library})
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  run("pkg-config ${library} libdir" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
      pkg-config --variable=libdir ${library})
  string(STRIP "${run_output}" libdir)
  set(defines)
  if(library STREQUAL "korvex_sim")
    set(defines -DKORVEX_APP_SIM)
  endif()
  set(program ${WORK_DIR}/with-pkg-config-${library})
  run("build with pkg-config ${library}" ${C_COMPILER} ${extra} ${defines} ${APP_DIR}/app.c
      -o ${program} ${flags} -Wl,-rpath,${libdir})
  run("run (pkg-config, ${library})" ${program})
  message(STATUS "pkg-config: ${run_output}")
endforeach()

# The installed tool finds the installed libkorvex_sim by its relative run
# path, from any folder and with no LD_LIBRARY_PATH, not the build tree's.
if(WITH_TOOL)
  run("install the tool" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component tools)
  foreach(file bin/korvex lib/udev/rules.d/70-korvex.rules share/korvex/ranges/simulated.toml)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "${file} was not installed")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH LD_DEBUG=files
                          ${prefix}/bin/korvex --sim list
                  WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE loads)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "0\n1\n")
    message(FATAL_ERROR "installed korvex --sim list failed (${result}):\n${out}\n${loads}")
  endif()
  string(REGEX MATCH "file=([^ ]*libkorvex_sim[^ ]*) \\[0\\]; +dynamically loaded" loaded "${loads}")
  cmake_path(IS_PREFIX prefix "${CMAKE_MATCH_1}" under_prefix)
  if(NOT under_prefix)
    message(FATAL_ERROR "installed korvex loaded '${CMAKE_MATCH_1}', not the copy under ${prefix}")
  endif()
  message(STATUS "installed tool: loaded ${CMAKE_MATCH_1}")
endif()
