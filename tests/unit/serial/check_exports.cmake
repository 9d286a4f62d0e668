# Fails unless the library's dynamic symbol table defines exactly the 27 Sio exports.
# Run as: cmake -DLIBRARY=<path to libovik32.so> -P check_exports.cmake
set(expected
  SioBaud SioBrkSig SioCTS SioDCD SioDSR SioDTR SioDebug SioDone SioFlow SioGetc SioGets
  SioInfo SioParms SioPutc SioPuts SioRI SioRTS SioRead SioReset SioRxClear SioRxQue
  SioStatus SioTimer SioTxClear SioTxQue SioUnGetc SioWinError)
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^.* " "" name "${line}")
  if(NOT name STREQUAL "")
    list(APPEND names ${name})
  endif()
endforeach()
list(SORT names)
list(SORT expected)
if(NOT names STREQUAL expected)
  string(REPLACE ";" " " got "${names}")
  message(FATAL_ERROR "exports differ from the 27 Sio names; found: ${got}")
endif()
message(STATUS "exactly the 27 Sio exports")
