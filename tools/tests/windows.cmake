# zelmar.exe under Wine: what it imports, its key prompt on a console, and its commands against the software reader (the
# Linux build's zelmar-reader) through Wine's COM ports.
add_test(NAME zelmar_exe_imports
  COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:zelmar> -DOBJDUMP=${CMAKE_OBJDUMP}
    "-DALLOWED=kernel32;msvcrt;advapi32;setupapi;zelmar32"
    -P ${PROJECT_SOURCE_DIR}/tests/windows/check_imports.cmake)
# zelmar.exe's version resource, as Explorer shows it (its strings are UTF-16).
add_test(NAME zelmar_exe_version_resource
  COMMAND bash -c "strings -el \"$1\" > \"$1.strings\" && grep -qx OriginalFilename \"$1.strings\" && grep -qx zelmar.exe \"$1.strings\" && grep -qx FileVersion \"$1.strings\" && grep -qx \"$2\" \"$1.strings\" && grep -qx 'zelmar: card reader tool for ZELMAR32 (${ZELMAR_RC_BITS})' \"$1.strings\""
    _ $<TARGET_FILE:zelmar> ${PROJECT_VERSION})
# The key prompt on a console: Wine makes one of a pseudo-terminal.
find_program(ZELMAR_PYTHON3 NAMES python3 REQUIRED)
add_test(NAME wine_tool_console
  COMMAND ${ZELMAR_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/wine-console.py
    ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:zelmar>)
set_tests_properties(wine_tool_console PROPERTIES TIMEOUT 300
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
# A tcp:// name that a silent name server never resolves: given up within the connect limit.
add_test(NAME wine_tool_silent_name_server
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine-names.sh $<TARGET_FILE:zelmar>)
set_tests_properties(wine_tool_silent_name_server PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
if(NOT ZELMAR_READER_PROGRAM)
  return()
endif()
foreach(card sle4442 4406)
  add_test(NAME wine_tool_${card}
    COMMAND bash -c "[ -x \"$1\" ] || { echo \"no reader program at $1\"; exit 77; }; shift; exec \"$@\""
      _ ${ZELMAR_READER_PROGRAM}
      ${PROJECT_SOURCE_DIR}/scripts/wine-far-end.sh --com 7 --com 25 --host
      -- ${ZELMAR_READER_PROGRAM} --card ${card}
      -- bash ${CMAKE_CURRENT_SOURCE_DIR}/wine-tool.sh $<TARGET_FILE:zelmar> ${card})
  set_tests_properties(wine_tool_${card} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endforeach()
# zelmar.exe ports: Wine's registry lists the reader's terminal as COM9, and the probe finds
# the reader with its card there. A prefix of its own: the test restarts its Wine server.
add_test(NAME wine_tool_ports
  COMMAND bash -c "[ -x \"$1\" ] || { echo \"no reader program at $1\"; exit 77; }; shift; exec \"$@\""
    _ ${ZELMAR_READER_PROGRAM}
    ${PROJECT_SOURCE_DIR}/scripts/wine-far-end.sh --com 9 --host
    -- ${ZELMAR_READER_PROGRAM} --card sle4442
    -- bash ${CMAKE_CURRENT_SOURCE_DIR}/wine-ports.sh $<TARGET_FILE:zelmar>)
set_tests_properties(wine_tool_ports PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-ports")
