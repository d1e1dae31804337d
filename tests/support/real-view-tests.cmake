# Registers the GoogleTest tests of a real-window program, each as a test of
# its own in a process of its own, run inside the wrappers given (for
# example with-display): the wrappers also serve the listing of the tests.
# The engine's process-long allocations are not ours to check for leaks.
function(real_view_tests target)
  cmake_parse_arguments(R "" "PREFIX;TIMEOUT" "WRAP" ${ARGN})
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 120)
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${R_WRAP}")
  gtest_discover_tests(${target} TEST_PREFIX "${R_PREFIX}" NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT ${R_TIMEOUT} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endfunction()
