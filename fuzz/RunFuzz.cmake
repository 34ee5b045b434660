# Runs the load fuzzer for $TAVELIN_FUZZ_SECONDS (60 unless set) on a corpus
# in the build folder, seeded afresh each run from generated fixtures and the
# test pictures the repository carries. Any finding fails the test.
#   cmake -DFUZZER=... -DSEEDER=... -DDATA=... -DWORK=... -P RunFuzz.cmake
set(seconds "$ENV{TAVELIN_FUZZ_SECONDS}")
if(NOT seconds MATCHES "^[0-9]+$")
  set(seconds 60)
endif()

set(corpus "${WORK}/corpus")
set(artifacts "${WORK}/artifacts")
file(MAKE_DIRECTORY "${corpus}" "${artifacts}")
execute_process(COMMAND "${SEEDER}" "${corpus}" RESULT_VARIABLE seeded)
if(NOT seeded EQUAL 0)
  message(FATAL_ERROR "writing the generated seeds failed: ${seeded}")
endif()
file(GLOB seeds
  "${DATA}/bmpsuite/g/*" "${DATA}/bmpsuite/q/*" "${DATA}/bmpsuite/b/*" "${DATA}/bmpsuite/x/*"
  "${DATA}/pnm/*.ppm" "${DATA}/pnm/*.pgm" "${DATA}/pnm/*.pnm" "${DATA}/pnm/*.pbm"
  "${DATA}/pngsuite/*.png" "${DATA}/gif/*.gif" "${DATA}/apng/*.png" "${CMAKE_CURRENT_LIST_DIR}/regressions/*.p?m" "${CMAKE_CURRENT_LIST_DIR}/regressions/*.png")
if(NOT seeds)
  message(FATAL_ERROR "no seed pictures under ${DATA}")
endif()
file(COPY ${seeds} DESTINATION "${corpus}")

# A hang (timeout) or a runaway allocation counts as a finding, like a crash.
execute_process(
  COMMAND "${FUZZER}" "${corpus}" -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 "-artifact_prefix=${artifacts}/"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a failing input (exit ${result}); see ${artifacts}")
endif()
