# Debian packages from the installed components (`cpack -G DEB` in the build tree):
#   libzelmar32-0    the shared library
#   libzelmar32-dev  header, .so link, static library, pkg-config file, CMake package
#   zelmar-tools     zelmar and zelmar-reader with their man pages and bash completion
#   python3-zelmar32 the Python package, for Debian's python3
#   zelmar32-pcsc    the pcsc-lite reader driver (the library inside) and a template in
#                    /etc/reader.conf.d
# and -dbgsym packages of the first and the third, with their debug symbols.
# Each carries the license as its copyright file and a changelog, as Debian policy asks.
set(zelmar_deb_maintainer "ZELMAR32 developers <zelmar32@example.org>")
set(zelmar_deb_date "Thu, 24 Dec 2026 12:00:00 +0000")
set(zelmar_deb_components runtime development tools pcsc)
set(zelmar_deb_runtime libzelmar32-0)
set(zelmar_deb_development libzelmar32-dev)
set(zelmar_deb_tools zelmar-tools)
set(zelmar_deb_python python3-zelmar32)
if(ZELMAR_PYTHON_PACKAGE)
  list(APPEND zelmar_deb_components python)
endif()
set(zelmar_deb_pcsc zelmar32-pcsc)

find_program(ZELMAR_GZIP gzip)
foreach(component IN LISTS zelmar_deb_components)
  if((component STREQUAL "tools" AND NOT TARGET zelmar) OR
     (component STREQUAL "pcsc" AND NOT TARGET zelmar_pcsc_driver))
    continue()
  endif()
  set(package ${zelmar_deb_${component}})
  set(doc "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}")
  install(FILES LICENSE DESTINATION ${doc} RENAME copyright COMPONENT ${component})
  if(ZELMAR_GZIP)
    set(changelog "${CMAKE_BINARY_DIR}/debian/${package}/changelog")
    file(WRITE "${changelog}.tmp"
      "zelmar32 (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
      "  * Release ${PROJECT_VERSION}; CHANGELOG.md in libzelmar32-dev lists the changes.\n\n"
      " -- ${zelmar_deb_maintainer}  ${zelmar_deb_date}\n")
    file(COPY_FILE "${changelog}.tmp" "${changelog}" ONLY_IF_DIFFERENT)
    add_custom_command(OUTPUT "${changelog}.gz"
      COMMAND ${ZELMAR_GZIP} -9 -n -c "${changelog}" > "${changelog}.gz"
      DEPENDS "${changelog}" VERBATIM)
    add_custom_target(debian_changelog_${component} ALL DEPENDS "${changelog}.gz")
    install(FILES "${changelog}.gz" DESTINATION ${doc} COMPONENT ${component})
  endif()
endforeach()
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${zelmar_deb_development}
  COMPONENT development)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmar32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZELMAR32 developers")
set(CPACK_PACKAGE_CONTACT "${zelmar_deb_maintainer}")
# CPack's own default summary: only then does it take each package's first description line
# as the synopsis rather than put one summary before all three.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installs with DESTDIR, so the install scripts see the real prefix (/usr) and drop the
# tools' RUNPATH there.
set(CPACK_SET_DESTDIR ON)
# The debug symbols go into -dbgsym packages (Debian's /usr/lib/debug/.build-id layout), and
# CPack strips the files it took them from; a build without debug information has none.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET zelmar)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(ZELMAR_PYTHON_PACKAGE)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
if(TARGET zelmar_pcsc_driver)
  list(APPEND CPACK_COMPONENTS_ALL pcsc)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libzelmar32.so.0 in the build tree; the component dependency below
# names its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/zelmar32")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${zelmar_deb_runtime})
# Multi-Arch: same where the library sits in the multiarch folder, so that the packages of
# several architectures install side by side. CPack has no variable for the field: it writes
# each field as "Name: value", so the field rides on the line of the one before it.
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs\nMulti-Arch: same")
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The library's package tells ldconfig by trigger, as Debian asks of shared libraries.
file(WRITE "${CMAKE_BINARY_DIR}/debian/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/debian/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library that drives a contact card reader on a serial port
ZELMAR32 reads and writes memory cards (SLE4442, SLE4428, 102, 1604, 4406
counter cards, paged EEPROM and flash cards), presents and changes their codes,
and encrypts buffers with DES, through a card reader on a serial port.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${zelmar_deb_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files of the ZELMAR32 card reader library
ZELMAR32 reads and writes memory cards through a card reader on a serial port.

This package holds the header, the static library, the pkg-config file and the
CMake package.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${zelmar_deb_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "card reader tool and software card reader for ZELMAR32
zelmar reads, writes and checks memory cards through a ZELMAR32 card reader;
zelmar-reader is a software card reader on a pseudo-terminal, for developing
and testing applications without hardware.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${zelmar_deb_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.8)")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python package for the ZELMAR32 card reader library
import zelmar32 drives a ZELMAR32 card reader from Python scripts and test
benches: reading and writing memory cards, their codes, the 4406 counter and
DES, over the library in libzelmar32-0, with errors as Python exceptions.")
set(CPACK_DEBIAN_PCSC_PACKAGE_NAME ${zelmar_deb_pcsc})
set(CPACK_DEBIAN_PCSC_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PCSC_PACKAGE_DEPENDS pcscd)
file(WRITE "${CMAKE_BINARY_DIR}/debian/pcsc/conffiles" "/etc/reader.conf.d/zelmar32-pcsc\n")
set(CPACK_DEBIAN_PCSC_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/debian/pcsc/conffiles"
  "${PROJECT_SOURCE_DIR}/pcsc/debian/postinst" "${PROJECT_SOURCE_DIR}/pcsc/debian/postrm")
set(CPACK_DEBIAN_PCSC_DESCRIPTION "ZELMAR32 card reader driver for pcscd (PC/SC)
The reader in every PC/SC application (pcsc_scan, pyscard, Java smartcardio):
a pcsc-lite driver for ZELMAR32 readers on a serial port or behind ser2net,
serving SLE4442, SLE4428, 102, 1604, 4406, EEPROM and flash memory cards
through the storage-card commands of class FF.")
include(CPack)
