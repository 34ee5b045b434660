# The project's versions as Windows numbers them, and the version after each:
#   cmake -DSOURCE=<source folder> -P version-test.cmake
include(${SOURCE}/cmake/WindowsVersion.cmake)
set(failures 0)
# version, installer's version, the next project version
foreach(case "1.01 1.1.0 1.02" "1.1 1.10.0 1.11" "1.10 1.10.0 1.11" "1.09 1.9.0 1.10" "1.99 1.99.0 2.00"
             "0.5 0.50.0 0.51" "2.00 2.0.0 2.01" "255.98 255.98.0 255.99")
  string(REPLACE " " ";" case ${case})
  list(GET case 0 version)
  list(GET case 1 msi)
  list(GET case 2 next)
  tavelin_windows_version(${version} v)
  tavelin_next_version(${version} n)
  if(NOT v_MSI STREQUAL msi OR NOT n STREQUAL next)
    message(SEND_ERROR "${version}: installer's ${v_MSI} (not ${msi}), next ${n} (not ${next})")
  endif()
endforeach()
# Versions Windows cannot number, or that are not written as the project
# writes them, stop the configure.
foreach(bad 256.01 1.001 1 1.01.1 v1.01)
  execute_process(COMMAND ${CMAKE_COMMAND} -DBAD=${bad} -DSOURCE=${SOURCE} -P ${CMAKE_CURRENT_LIST_DIR}/version-bad.cmake
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    message(SEND_ERROR "${bad} was taken as a version")
  endif()
endforeach()
