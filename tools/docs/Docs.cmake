# The man pages zelmar(1) and zelmar-reader(1), written in roff with the version filled in
# and compressed at build time, and bash completion for zelmar; installed with the tools.
find_program(ZELMAR_GZIP gzip REQUIRED)
set(zelmar_man_pages zelmar)
if(TARGET zelmar-reader)
  list(APPEND zelmar_man_pages zelmar-reader)
endif()
set(zelmar_man_outputs)
foreach(page IN LISTS zelmar_man_pages)
  set(man "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${page}.1.in "${man}" @ONLY)
  add_custom_command(OUTPUT "${man}.gz"
    COMMAND ${ZELMAR_GZIP} -9 -n -c "${man}" > "${man}.gz"
    DEPENDS "${man}" VERBATIM)
  list(APPEND zelmar_man_outputs "${man}.gz")
endforeach()
add_custom_target(zelmar_man_pages ALL DEPENDS ${zelmar_man_outputs})
install(FILES ${zelmar_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zelmar.bash DESTINATION
  ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME zelmar COMPONENT tools)
