# SPDX-License-Identifier: MIT
# The tool's optional parts and the packages each needs. KORVEX_WITH_<PART>
# is AUTO (the default: built where its packages are found, left out with a
# note where not), ON (required: configuration fails, naming the package to
# install) or OFF (left out). KORVEX_HAVE_<PART> says what this build has; a
# part left out is still on the tool's command line, as a command that says
# what to install.

# korvex_feature(<PART> <found> <what to install> <summary>)
function(korvex_feature part found install summary)
  set(KORVEX_WITH_${part} AUTO CACHE STRING "${summary}: AUTO, ON or OFF")
  set_property(CACHE KORVEX_WITH_${part} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${KORVEX_WITH_${part}}" choice)
  if(NOT choice MATCHES "^(AUTO|ON|OFF)$")
    message(FATAL_ERROR "KORVEX_WITH_${part}=${KORVEX_WITH_${part}}: expected AUTO, ON or OFF")
  endif()
  set(have FALSE)
  if(choice STREQUAL "OFF")
    message(STATUS "${summary}: off (KORVEX_WITH_${part}=OFF)")
  elseif(found)
    set(have TRUE)
  elseif(choice STREQUAL "ON")
    message(FATAL_ERROR "KORVEX_WITH_${part}=ON, but ${summary} cannot be built here: "
                        "install ${install}")
  else()
    message(STATUS "${summary}: left out (install ${install}, or set KORVEX_WITH_${part}=ON "
                   "to require it)")
  endif()
  set(KORVEX_HAVE_${part} ${have} PARENT_SCOPE)
endfunction()

# A cross-build takes none of the build machine's libraries.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(HDF5 COMPONENTS C QUIET)
  find_package(cppzmq CONFIG QUIET)
  find_package(nlohmann_json CONFIG QUIET)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KORVEX_HTTPLIB QUIET IMPORTED_TARGET GLOBAL cpp-httplib)
    pkg_check_modules(KORVEX_NATS QUIET IMPORTED_TARGET GLOBAL libnats)
  endif()
endif()
set(korvex_stream_found FALSE)
if(cppzmq_FOUND AND nlohmann_json_FOUND)
  set(korvex_stream_found TRUE)
endif()

korvex_feature(HDF5 "${HDF5_FOUND}" "libhdf5-dev (Debian)" "HDF5 recordings")
korvex_feature(STREAM "${korvex_stream_found}" "cppzmq-dev libzmq3-dev nlohmann-json3-dev (Debian)"
               "korvex publish and record (ZeroMQ)")
set(korvex_jetstream_found FALSE)
if(KORVEX_HAVE_STREAM AND KORVEX_NATS_FOUND)
  set(korvex_jetstream_found TRUE)
endif()
korvex_feature(JETSTREAM "${korvex_jetstream_found}"
               "libnats-dev (Debian), with the stream's packages"
               "publish and record through NATS JetStream (nats://)")
korvex_feature(SCOPE "${KORVEX_HTTPLIB_FOUND}" "libcpp-httplib-dev (Debian)"
               "korvex scope (HTTP)")
