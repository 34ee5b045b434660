# One version that must be refused, for version-test.cmake.
include(${SOURCE}/cmake/WindowsVersion.cmake)
tavelin_windows_version(${BAD} v)
