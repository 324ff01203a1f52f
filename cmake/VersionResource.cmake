# The DLL's version resource: file and product version from the project version, the
# description and the product's name, as Explorer's Properties and installers show them.
enable_language(RC)
set(ZELMAR_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZELMAR_RC_BITS "32-bit")
else()
  set(ZELMAR_RC_BITS "64-bit")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zelmar32.rc.in "${CMAKE_BINARY_DIR}/zelmar32.rc" @ONLY)
target_sources(zelmar32 PRIVATE "${CMAKE_BINARY_DIR}/zelmar32.rc")
