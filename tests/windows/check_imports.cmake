# A Windows image imports only the DLLs it may: the system's (and ZELMAR32.dll, for programs
# built on it). Included by check_dll.cmake; on its own:
#   cmake -DIMAGE=zelmar.exe -DOBJDUMP=... "-DALLOWED=kernel32;msvcrt;zelmar32" -P check_imports.cmake

cmake_minimum_required(VERSION 3.25)

# Fails (SEND_ERROR) for each DLL of `dump` (objdump -p's output) whose name, without .dll and in
# lower case, is not among `allowed`; sets `${failures_var}` to how many.
function(zelmar_check_imports image dump allowed failures_var)
  set(count 0)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  if(NOT imports)
    message(SEND_ERROR "no import table in ${image}")
    math(EXPR count "${count} + 1")
  endif()
  foreach(entry IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll_name "${entry}")
    string(STRIP "${dll_name}" dll_name)
    string(TOLOWER "${dll_name}" dll_name)
    string(REGEX REPLACE "\\.dll$" "" stem "${dll_name}")
    if(NOT stem IN_LIST allowed)
      message(SEND_ERROR "${image} imports ${dll_name}")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  set(${failures_var} ${count} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND "${OBJDUMP}" -p "${IMAGE}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${IMAGE} failed")
  endif()
  zelmar_check_imports("${IMAGE}" "${dump}" "${ALLOWED}" failures)
  if(failures GREATER 0)
    message(FATAL_ERROR "${IMAGE} imports ${failures} DLL(s) beyond ${ALLOWED}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  string(REPLACE "DLL Name: " "" imports "${imports}")
  message(STATUS "${IMAGE} imports ${imports}")
endif()
