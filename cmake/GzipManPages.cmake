# Run by CPack on its staging tree before the package is made.
find_program(gzip_program gzip REQUIRED)
file(GLOB_RECURSE man_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*/man*/*.[1-9]")
foreach(page IN LISTS man_pages)
  # -n leaves out name and time, so the same page always packs the same.
  execute_process(COMMAND ${gzip_program} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
