# Installation in three components, which the Debian packages follow: runtime (the shared
# library), development (header, link library, static library, pkg-config and CMake package)
# and tools (zelmar, zelmar-reader, their man pages and completion; see tools/).
include(CMakePackageConfigHelpers)

install(TARGETS zelmar32 EXPORT zelmar32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TARGET zelmar32_static)
  install(TARGETS zelmar32_static EXPORT zelmar32Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
install(FILES include/zelmar32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(WIN32)
  include(cmake/WindowsPackage.cmake)
  return()
endif()

# The .pc file is written at install time, when the prefix is known: under a system prefix it
# names that prefix plainly; elsewhere it finds the prefix from its own place, so the tree can
# be moved.
set(zelmar_pc_static_libs "")
if(NOT BUILD_SHARED_LIBS OR TARGET zelmar32_static)
  set(zelmar_pc_static_libs "-lstdc++ -lm")
endif()
install(CODE "
  set(ZELMAR_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/zelmar32.pc.in\")
  set(ZELMAR_PC_WORK \"${CMAKE_BINARY_DIR}/pkgconfig-install\")
  set(ZELMAR_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZELMAR_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ZELMAR_PC_VERSION \"${PROJECT_VERSION}\")
  set(ZELMAR_PC_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
  set(ZELMAR_PC_STATIC_LIBS \"${zelmar_pc_static_libs}\")
  set(ZELMAR_SYSTEM_LIBDIRS \"${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/PkgConfigFile.cmake\")
" COMPONENT development)

install(EXPORT zelmar32Targets NAMESPACE zelmar32:: COMPONENT development
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmar32)
configure_package_config_file(cmake/zelmar32Config.cmake.in
  "${CMAKE_BINARY_DIR}/zelmar32Config.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmar32)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/zelmar32ConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/zelmar32Config.cmake"
  "${CMAKE_BINARY_DIR}/zelmar32ConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmar32 COMPONENT development)

include(cmake/DebianPackage.cmake)
