# Runs the planted-leak program under the sanitizer options the suite runs with (and the
# project's suppressions in any case) and passes only when LeakSanitizer reports its block.
#   cmake -DPROGRAM=<planted_leak> -DSUPPRESSIONS=<lsan-suppressions.txt> -P check_planted_leak.cmake
set(lsan "$ENV{LSAN_OPTIONS}")
if(NOT lsan MATCHES "suppressions=")
  set(lsan "suppressions=${SUPPRESSIONS}:${lsan}")
endif()
set(ENV{LSAN_OPTIONS} "${lsan}")
# The later of two settings holds.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=1")
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(out MATCHES "Not a sanitizer build")
  message("${out}")
  return()
endif()
if(NOT err MATCHES "ERROR: LeakSanitizer: detected memory leaks"
   OR NOT err MATCHES "Direct leak of 24601 byte\\(s\\) in 1 object\\(s\\)")
  message(FATAL_ERROR "The leak planted in a timer's slot was not reported (exit: ${result}):\n${err}")
endif()
message("Reported as it must be (exit: ${result}).")
