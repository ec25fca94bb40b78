# Fails when the shipped library holds test scaffolding: the scripted dialog
# backend, the setters of the library's overrides (tests/support holds both),
# or a way around the noting function list. Run as: cmake -DNM=<nm> -DLIBRARY=<file> -P no_test_code.cmake
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed: ${errors}")
endif()
# A symbol table without the exports would prove nothing.
if(NOT symbols MATCHES "PXAPI_HSM_Init")
  message(FATAL_ERROR "${LIBRARY}: no symbol table to read")
endif()
set(found)
foreach(name DlgScript Dlg_SetBackend HSM_ModuleFunctionList PLT_SetSystemDirectory PLT_SetModuleRegistryDir
             Dlg_SetPinentryTty)
  string(FIND "${symbols}" "${name}" at)
  if(at GREATER -1)
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${LIBRARY} holds test code: ${found}")
endif()
message(STATUS "${LIBRARY}: no test code")
