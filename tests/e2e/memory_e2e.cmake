# The shipped library (Linux: libzelmar32.so) and the DLL (Windows, under Wine, its functions
# reached by name) against the zelmar-reader program on a pseudo-terminal: one run of the
# reader per card, the test program running that card's suite.
if(WIN32 AND ZELMAR_READER_PROGRAM)
  set(zelmar_memory_e2e_reader ${ZELMAR_READER_PROGRAM})
elseif(TARGET zelmar-reader)
  set(zelmar_memory_e2e_reader $<TARGET_FILE:zelmar-reader>)
else()
  return()
endif()

add_executable(memory_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/memory_e2e_test.cpp)
target_link_libraries(memory_e2e_tests PRIVATE ${zelmar_gtest} ${zelmar_gtest_main} zelmar_warnings)
target_include_directories(memory_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
if(WIN32)
  # Beside the DLL, where an application sits; the DLL is loaded by name.
  target_link_options(memory_e2e_tests PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(memory_e2e_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:zelmar32>)
  add_dependencies(memory_e2e_tests zelmar32)
else()
  target_link_libraries(memory_e2e_tests PRIVATE zelmar32)
  add_dependencies(memory_e2e_tests zelmar-reader)
endif()

function(zelmar_memory_e2e card suite)
  set(card_args --card ${card} ${ARGN})
  if(WIN32)
    # COM5 (IC_InitComm(4)): Wine keeps COM1 for the host's first serial port.
    add_test(NAME memory_e2e_wine_${card}
      COMMAND bash -c "[ -x \"$1\" ] || { echo \"no reader program at $1: build the linux preset first\"; exit 77; }; shift; exec \"$@\""
        _ ${zelmar_memory_e2e_reader}
        ${PROJECT_SOURCE_DIR}/scripts/wine-far-end.sh --com 5
        -- ${zelmar_memory_e2e_reader} ${card_args}
        -- $<TARGET_FILE:memory_e2e_tests> --gtest_filter=${suite}.*)
    set_tests_properties(memory_e2e_wine_${card} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
    # The DLL's IC_InitCommDevice on tcp://, through ser2net.
    add_test(NAME memory_e2e_wine_tcp_${card}
      COMMAND bash -c "[ -x \"$1\" ] || { echo \"no reader program at $1: build the linux preset first\"; exit 77; }; shift; exec \"$@\""
        _ ${zelmar_memory_e2e_reader}
        ${CMAKE_CURRENT_LIST_DIR}/with-ser2net.sh ${zelmar_memory_e2e_reader} ${card_args}
        -- ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:memory_e2e_tests> --gtest_filter=${suite}.*)
    set_tests_properties(memory_e2e_wine_tcp_${card} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
  else()
    add_test(NAME memory_e2e_${card}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-reader.sh ${zelmar_memory_e2e_reader} ${card_args}
        -- $<TARGET_FILE:memory_e2e_tests> --gtest_filter=${suite}.*)
    set_tests_properties(memory_e2e_${card} PROPERTIES TIMEOUT 120)
    # libzelmar32.so on tcp://, through ser2net.
    add_test(NAME memory_e2e_tcp_${card}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-ser2net.sh ${zelmar_memory_e2e_reader} ${card_args}
        -- $<TARGET_FILE:memory_e2e_tests> --gtest_filter=${suite}.*)
    set_tests_properties(memory_e2e_tcp_${card} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  endif()
endfunction()

zelmar_memory_e2e(eeprom8 EepromCard --size 4096)
zelmar_memory_e2e(flash264 FlashCard)
