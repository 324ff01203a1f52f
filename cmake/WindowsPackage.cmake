# Import libraries and the Windows zip: ZELMAR32.dll, the header, the .def file, a MinGW import
# library (libZELMAR32.dll.a) and an MSVC-style one (ZELMAR32.lib). `cpack` in the build tree
# (or the `package` target) makes the zip.

# A 32-bit caller compiled with the header's __stdcall prototypes asks for decorated names
# (_IC_Read@16) while the DLL exports plain ones. The import library the linker makes from the
# .def file only knows the plain names, so both import libraries are made with dlltool from the
# decorated names and --kill-at, which maps each decorated name to its plain export.
find_program(ZELMAR_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool REQUIRED)
file(STRINGS "${CMAKE_BINARY_DIR}/ZELMAR32.def" def_lines)
set(decorated "")
foreach(line IN LISTS def_lines)
  string(REGEX REPLACE "^  ([A-Za-z0-9_]+)=([A-Za-z0-9_@]+) " "  \\2 " line "${line}")
  string(APPEND decorated "${line}\n")
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/ZELMAR32-import.def.tmp" "${decorated}")
file(COPY_FILE "${CMAKE_BINARY_DIR}/ZELMAR32-import.def.tmp" "${CMAKE_BINARY_DIR}/ZELMAR32-import.def"
  ONLY_IF_DIFFERENT)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(dlltool_machine i386)
else()
  set(dlltool_machine i386:x86-64)
endif()
set(dlltool_cmd ${ZELMAR_DLLTOOL} -m ${dlltool_machine} --kill-at -d ZELMAR32-import.def
  -D ZELMAR32.dll)
add_custom_command(TARGET zelmar32 POST_BUILD
  COMMAND ${dlltool_cmd} -l $<TARGET_LINKER_FILE_NAME:zelmar32>
  COMMAND ${dlltool_cmd} -l ZELMAR32.lib
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  BYPRODUCTS "${CMAKE_BINARY_DIR}/ZELMAR32.lib"
  COMMENT "Import libraries libZELMAR32.dll.a and ZELMAR32.lib")
install(FILES "${CMAKE_BINARY_DIR}/ZELMAR32.lib" DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME win64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zelmar32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "zelmar32-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
