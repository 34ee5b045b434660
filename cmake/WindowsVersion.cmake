# The project's version in the numbers Windows wants. A version is a decimal
# number with two digits after the point, 1.01, 1.02, ... 1.10; one digit
# stands for two, so 1.1 is 1.10. Windows gets major.(the two digits): 1.01 is
# 1.1, 1.1 is 1.10. The Windows Installer compares only the first three fields
# of a product's version and allows at most 255 in the first two.

# Sets <prefix>_MAJOR and <prefix>_MINOR (numbers) and <prefix>_MSI (the
# installer's major.minor.0).
function(tavelin_windows_version version prefix)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9][0-9]?)$")
    message(FATAL_ERROR "version ${version}: write it as a number with two digits after the point, like 1.01")
  endif()
  set(whole ${CMAKE_MATCH_1})
  set(fraction ${CMAKE_MATCH_2})
  if(fraction MATCHES "^[0-9]$")
    string(APPEND fraction 0)
  endif()
  math(EXPR major "${whole}")
  math(EXPR minor "${fraction}")
  if(major GREATER 255)
    message(FATAL_ERROR "version ${version}: the Windows Installer takes a major version of at most 255")
  endif()
  set(${prefix}_MAJOR ${major} PARENT_SCOPE)
  set(${prefix}_MINOR ${minor} PARENT_SCOPE)
  set(${prefix}_MSI ${major}.${minor}.0 PARENT_SCOPE)
endfunction()

# The version after <version> in the same writing (1.01 -> 1.02, 1.99 ->
# 2.00), for the tests' newer installer.
function(tavelin_next_version version out)
  tavelin_windows_version(${version} v)
  math(EXPR hundredths "${v_MAJOR} * 100 + ${v_MINOR} + 1")
  math(EXPR major "${hundredths} / 100")
  math(EXPR minor "${hundredths} % 100")
  if(minor LESS 10)
    set(minor 0${minor})
  endif()
  set(${out} ${major}.${minor} PARENT_SCOPE)
endfunction()
