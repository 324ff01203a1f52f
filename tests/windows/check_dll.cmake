# Checks the built ZELMAR32.dll against the export table that applications are built
# against, kept here by hand so that a change of exports/exports.txt cannot slip through:
# every export at its ordinal, under its plain name, and nothing else; exports.txt agreeing with this copy; imports only from system
# DLLs; the description text among the constant data.
#   cmake -DDLL=... -DOBJDUMP=... -DEXPORTS=.../exports.txt -P check_dll.cmake

cmake_minimum_required(VERSION 3.25)

# ordinal name slots
set(expected_table
  "1 IC_DirectRead 5"
  "2 IC_DirectWrite 5"
  "3 IC_Fuse_4406 2"
  "4 IC_ReadWithProtection 4"
  "5 IC_Read_Float 3"
  "6 IC_WriteByBuffer 5"
  "7 IC_WriteByBuffer_Hex 5"
  "8 IC_ChangeAZPass_102 3"
  "9 IC_ChangeAZPass_102hex 3"
  "10 IC_ChangePass_102 2"
  "11 IC_ChangePass_102hex 2"
  "12 IC_ChangePass_1604 3"
  "13 IC_ChangePass_1604hex 3"
  "14 IC_ChangePass_4428hex 2"
  "15 IC_ChangePass_4442hex 2"
  "16 IC_ChangePass_SLE4428 2"
  "17 IC_ChangePass_SLE4442 2"
  "18 IC_CheckAZPass_102 3"
  "19 IC_CheckAZPass_102hex 3"
  "20 IC_CheckPass_102 2"
  "21 IC_CheckPass_102hex 2"
  "22 IC_CheckPass_1604 3"
  "23 IC_CheckPass_1604hex 3"
  "24 IC_CheckPass_4406 2"
  "25 IC_CheckPass_4428hex 2"
  "26 IC_CheckPass_4442hex 2"
  "27 IC_CheckPass_SLE4428 2"
  "28 IC_CheckPass_SLE4442 2"
  "29 IC_DEValue 2"
  "30 IC_Decrypt 4"
  "31 IC_DirectRead_Hex 5"
  "32 IC_DirectWrite_Hex 5"
  "33 IC_Down 1"
  "34 IC_Encrypt 4"
  "35 IC_Erase 3"
  "36 IC_Erase_102 3"
  "37 IC_ExitComm 1"
  "38 IC_Fuse_102 1"
  "39 IC_Fuse_1604 1"
  "40 IC_InitComm 1"
  "41 IC_InitType 2"
  "42 IC_Pushout 1"
  "43 IC_RValue 1"
  "44 IC_Read 4"
  "45 IC_ReadCount_102 1"
  "46 IC_ReadCount_1604 2"
  "47 IC_ReadCount_4406 1"
  "48 IC_ReadCount_SLE4428 1"
  "49 IC_ReadCount_SLE4442 1"
  "50 IC_ReadProtection 4"
  "51 IC_Read_Hex 4"
  "52 IC_Read_Int 3"
  "53 IC_Status 1"
  "54 IC_Write24 4"
  "55 IC_Write24_Hex 4"
  "56 IC_Write64 4"
  "57 IC_Write 4"
  "58 IC_WriteProtection 4"
  "59 IC_WriteWithProtection 4"
  "60 IC_Write_Float 3"
  "61 IC_Write_Hex 4"
  "62 IC_Write_Int 3"
  "63 add_s 1"
  "64 IC_InitCommDevice 1"
)

set(failures 0)
macro(fail)
  message(SEND_ERROR ${ARGN})
  math(EXPR failures "${failures} + 1")
endmacro()

# exports.txt against the copy above.
file(STRINGS "${EXPORTS}" table_rows REGEX "^[0-9]")
set(table)
foreach(row IN LISTS table_rows)
  string(REGEX REPLACE "[ \t]+" " " row "${row}")
  string(STRIP "${row}" row)
  list(APPEND table "${row}")
endforeach()
if(NOT table STREQUAL expected_table)
  foreach(row IN LISTS expected_table)
    if(NOT row IN_LIST table)
      fail("exports.txt lacks or changed: ${row}")
    endif()
  endforeach()
  foreach(row IN LISTS table)
    if(NOT row IN_LIST expected_table)
      fail("exports.txt has a row not in the table: ${row}")
    endif()
  endforeach()
  fail("exports.txt does not agree with the export table (order or rows)")
endif()

# What the DLL must export: "ordinal name" for every row.
set(want)
foreach(row IN LISTS expected_table)
  string(REPLACE " " ";" fields "${row}")
  list(GET fields 0 ordinal)
  list(GET fields 1 name)
  list(APPEND want "${ordinal} ${name}")
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
if(POINTER_SIZE EQUAL 8)
  if(NOT dump MATCHES "file format pei-x86-64")
    fail("${DLL} is not a 64-bit x86 PE image")
  endif()
elseif(NOT dump MATCHES "file format pei-i386")
  fail("${DLL} is not a 32-bit x86 PE image")
endif()

# The export table as objdump shows it: the address table lists every ordinal that leads
# somewhere, the name table each name with its index from the ordinal base.
if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
  message(FATAL_ERROR "no export table in ${DLL}")
endif()
set(base "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]*\n)*)" _ "${dump}")
string(REPLACE "\n" ";" name_lines "${CMAKE_MATCH_1}")
set(got)
foreach(line IN LISTS name_lines)
  if(line MATCHES "\\[ *([0-9]+)\\] (.+)$")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND got "${ordinal} ${CMAKE_MATCH_2}")
  endif()
endforeach()
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" address_entries "${dump}")
set(address_ordinals)
foreach(entry IN LISTS address_entries)
  string(REGEX REPLACE "[^0-9]" "" ordinal "${entry}")
  list(APPEND address_ordinals "${ordinal}")
endforeach()

foreach(entry IN LISTS want)
  if(NOT entry IN_LIST got)
    fail("the DLL does not export: ${entry}")
  endif()
endforeach()
foreach(entry IN LISTS got)
  if(NOT entry IN_LIST want)
    fail("the DLL exports what it should not: ${entry}")
  endif()
  if(entry MATCHES "@")
    fail("decorated export name: ${entry}")
  endif()
endforeach()
# Every ordinal that leads somewhere carries a name (no export by ordinal only).
set(named_ordinals)
foreach(entry IN LISTS got)
  string(REGEX REPLACE " .*" "" ordinal "${entry}")
  list(APPEND named_ordinals "${ordinal}")
endforeach()
foreach(ordinal IN LISTS address_ordinals)
  if(NOT ordinal IN_LIST named_ordinals)
    fail("ordinal ${ordinal} is exported without a name")
  endif()
endforeach()

# Imports: KERNEL32 and the C run-time that Windows ships, nothing else (the C++ run-time
# is linked in).
include(${CMAKE_CURRENT_LIST_DIR}/check_imports.cmake)
zelmar_check_imports("${DLL}" "${dump}" "kernel32;msvcrt" import_failures)
math(EXPR failures "${failures} + ${import_failures}")

# "IC_FUNCTIONS", terminated, inside an initialised data section.
file(READ "${DLL}" image HEX)
string(FIND "${image}" "49435f46554e4354494f4e5300" at)
if(at LESS 0 OR NOT at MATCHES "[02468]$")
  fail("the text IC_FUNCTIONS is not in the DLL")
else()
  math(EXPR offset "${at} / 2")
  execute_process(COMMAND "${OBJDUMP}" -h "${DLL}" OUTPUT_VARIABLE sections)
  string(REGEX MATCHALL "\n +[0-9]+ [.A-Za-z0-9_$]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+[^\n]*\n[^\n]*" rows "${sections}")
  set(found_in)
  foreach(row IN LISTS rows)
    if(row MATCHES "^\n +[0-9]+ ([.A-Za-z0-9_$]+) +([0-9a-f]+) +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)[^\n]*\n(.*)$")
      set(section "${CMAKE_MATCH_1}")
      set(flags "${CMAKE_MATCH_4}")
      math(EXPR size "0x${CMAKE_MATCH_2}")
      math(EXPR start "0x${CMAKE_MATCH_3}")
      math(EXPR end "${start} + ${size}")
      if(offset GREATER_EQUAL start AND offset LESS end)
        set(found_in "${section}")
        set(found_flags "${flags}")
      endif()
    endif()
  endforeach()
  if(NOT found_in OR NOT found_flags MATCHES "DATA" OR found_flags MATCHES "CODE")
    fail("IC_FUNCTIONS is not in a data section (found in '${found_in}': ${found_flags})")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) of ${DLL} failed")
endif()
list(LENGTH want built_count)
message(STATUS "ZELMAR32.dll: ${built_count} exports at their ordinals; imports and IC_FUNCTIONS as required")
