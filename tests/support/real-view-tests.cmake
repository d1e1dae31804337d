# The labels of a test by what its wrappers give it: display (a virtual
# display with a window manager), keyring (a private bus with gnome-keyring),
# platform (the fake platform under the production host names). A test with
# none of them is a unit test.
function(tovak_labels_of_wrap out)
  set(_labels "")
  foreach(_part IN LISTS ARGN)
    get_filename_component(_name "${_part}" NAME)
    if(_name STREQUAL "with-display")
      list(APPEND _labels display)
    elseif(_name STREQUAL "with-keyring")
      list(APPEND _labels keyring)
    elseif(_name STREQUAL "with-platform")
      list(APPEND _labels platform)
    endif()
  endforeach()
  if(NOT _labels)
    set(_labels unit)
  endif()
  set(${out} "${_labels}" PARENT_SCOPE)
endfunction()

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
  tovak_labels_of_wrap(_labels ${R_WRAP})
  gtest_discover_tests(${target} TEST_PREFIX "${R_PREFIX}" NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT ${R_TIMEOUT} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
                                  LABELS "${_labels}")
endfunction()
