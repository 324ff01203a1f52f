# Import libraries and the Windows zip: ZELMAR32.dll (stripped; its debug info stays in the
# build tree as ZELMAR32.dll.debug), the header, the .def file with decorated names, a MinGW
# import library (libZELMAR32.dll.a), an MSVC one (ZELMAR32.lib), a CMake package and the
# license. `cpack` in the build tree (or the `package` target) makes the zip.

# A 32-bit caller compiled with the header's __stdcall prototypes asks for decorated names
# (_IC_Read@16) while the DLL exports plain ones. The import libraries are made from the
# decorated names with --kill-at, which maps each decorated name to its plain export. The
# MSVC one comes from LLVM's dlltool: its short import objects suit link.exe and lld-link
# with their default /SAFESEH, which GNU dlltool's objects do not.
find_program(ZELMAR_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool REQUIRED)
find_program(ZELMAR_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
find_program(ZELMAR_OBJCOPY NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objcopy REQUIRED)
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
add_custom_command(TARGET zelmar32 POST_BUILD
  COMMAND ${ZELMAR_DLLTOOL} -m ${dlltool_machine} --kill-at -d ZELMAR32-import.def -D ZELMAR32.dll
    -l $<TARGET_LINKER_FILE_NAME:zelmar32>
  COMMAND ${ZELMAR_LLVM_DLLTOOL} -m ${dlltool_machine} -k -d ZELMAR32-import.def -D ZELMAR32.dll
    -l ZELMAR32.lib
  COMMAND ${ZELMAR_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:zelmar32> ZELMAR32.dll.debug
  COMMAND ${ZELMAR_OBJCOPY} --add-gnu-debuglink=ZELMAR32.dll.debug $<TARGET_FILE_NAME:zelmar32>
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  BYPRODUCTS "${CMAKE_BINARY_DIR}/ZELMAR32.lib" "${CMAKE_BINARY_DIR}/ZELMAR32.dll.debug"
  COMMENT "Import libraries libZELMAR32.dll.a and ZELMAR32.lib; debug info ZELMAR32.dll.debug")
install(FILES "${CMAKE_BINARY_DIR}/ZELMAR32.lib" DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES "${CMAKE_BINARY_DIR}/ZELMAR32-import.def" DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RENAME ZELMAR32.def COMPONENT development)
install(FILES LICENSE CHANGELOG.md DESTINATION . COMPONENT runtime)

# First steps for the zip (README.txt, in CR LF lines for Notepad) and the README's example
# program, taken from README.md so that the two cannot drift apart.
math(EXPR ZELMAR_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
configure_file(cmake/windows-README.txt.in "${CMAKE_BINARY_DIR}/windows/README.txt" @ONLY
  NEWLINE_STYLE CRLF)
install(FILES "${CMAKE_BINARY_DIR}/windows/README.txt" DESTINATION . COMPONENT runtime)
file(READ README.md zelmar_readme)
string(REGEX MATCH "```c\n(#include <stdio.h>\n[^`]*IC_InitCommDevice[^`]*)```" _ "${zelmar_readme}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "README.md: no example program (a ```c block with IC_InitCommDevice)")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/windows/read_card.c" CONTENT "${CMAKE_MATCH_1}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md)
install(FILES "${CMAKE_BINARY_DIR}/windows/read_card.c" DESTINATION example COMPONENT development)

# The CMake package: zelmar32::zelmar32 with the import library that suits the consumer's
# toolchain; the version file refuses a consumer of the other pointer size.
configure_file(cmake/zelmar32Config-windows.cmake.in "${CMAKE_BINARY_DIR}/windows/zelmar32Config.cmake" @ONLY)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/windows/zelmar32ConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/windows/zelmar32Config.cmake"
  "${CMAKE_BINARY_DIR}/windows/zelmar32ConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmar32 COMPONENT development)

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
set(CPACK_STRIP_FILES ON)
include(CPack)
