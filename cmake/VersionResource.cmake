# Version resources of the Windows binaries: file and product version from the project
# version, the description and the product's name, as Explorer's Properties and installers
# show them.
enable_language(RC)
set(ZELMAR_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZELMAR_RC_BITS "32-bit")
else()
  set(ZELMAR_RC_BITS "64-bit")
endif()

# zelmar_version_resource(TARGET VFT_DLL|VFT_APP FILENAME DESCRIPTION)
function(zelmar_version_resource target filetype filename description)
  set(ZELMAR_RC_FILETYPE ${filetype})
  set(ZELMAR_RC_FILENAME ${filename})
  set(ZELMAR_RC_DESCRIPTION ${description})
  get_filename_component(ZELMAR_RC_NAME ${filename} NAME_WE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zelmar32.rc.in "${CMAKE_BINARY_DIR}/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/${target}.rc")
endfunction()

zelmar_version_resource(zelmar32 VFT_DLL ZELMAR32.dll "IC_FUNCTIONS: contact card reader library")
