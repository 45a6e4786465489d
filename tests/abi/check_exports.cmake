# Fails unless the dynamic symbols that LIBRARY defines are exactly the
# Korvex_* exports, Korvex_Status_Text and the KorvexSim_* control functions
# that SIM_HEADER declares (plus what the toolchain itself puts there:
# _init, _fini, ...).
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(expected
  Korvex_Device_Open Korvex_Device_Close Korvex_Memory_Clear Korvex_Pio_Write Korvex_Pio_Read
  Korvex_Single_Sample Korvex_Sample_Start Korvex_Status_Read Korvex_Memory_Read
  Korvex_Sampling_Stop Korvex_Sampling_Trigger Korvex_Status_Text)
file(READ ${SIM_HEADER} header)
string(REGEX MATCHALL "KORVEX_API [^;(]*[ *](KorvexSim_[A-Za-z_]*)[ ]*\\(" declarations "${header}")
foreach(declaration ${declarations})
  string(REGEX REPLACE ".*[ *](KorvexSim_[A-Za-z_]*)[ ]*\\($" "\\1" name "${declaration}")
  list(APPEND expected ${name})
endforeach()
string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* +[A-Za-z] +" "" name "${line}")
  if(name STREQUAL "" OR name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$" OR name MATCHES "^__(asan|ubsan|tsan|sanitizer|lsan|interceptor)_")
    continue()
  endif()
  list(FIND expected ${name} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "unexpected export: ${name}")
  endif()
  list(APPEND found ${name})
endforeach()
foreach(name ${expected})
  list(FIND found ${name} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing export: ${name}")
  endif()
endforeach()
message(STATUS "exports as expected")
