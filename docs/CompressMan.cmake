# Compresses the man pages (DIR/man/man3/*.3) into DIR/man3gz/*.3.gz as installed: gzip -9 -n,
# so the same pages give the same bytes. The guide pages (md_*) are HTML's, not man pages.
file(REMOVE_RECURSE "${DIR}/man3gz")
file(MAKE_DIRECTORY "${DIR}/man3gz")
file(GLOB pages "${DIR}/man/man3/*.3")
foreach(page IN LISTS pages)
  get_filename_component(name "${page}" NAME)
  if(name MATCHES "^md_")
    continue()
  endif()
  execute_process(COMMAND "${GZIP}" -9 -n -c "${page}" OUTPUT_FILE "${DIR}/man3gz/${name}.gz"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page}: ${failed}")
  endif()
endforeach()
