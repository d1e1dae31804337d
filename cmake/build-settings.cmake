# Build settings of the platform the shell talks to. The defaults are the
# production values; tests and other deployments override them on the
# cmake command line.
set(WEB_ORIGIN "https://web.tovak.ir" CACHE STRING "The platform's web origin: https scheme and host, no path")
set(PLATFORM_DOMAIN "tovak.ir" CACHE STRING "The platform's registrable domain")
set(SECOND_PLATFORM_HOST "app.tovak.ir" CACHE STRING "The platform's second host, under PLATFORM_DOMAIN")
# U+062A U+0648 U+0648 U+0627 U+06A9: the platform's name in Persian script.
set(default_window_title "توواک" CACHE STRING "Title of a further window when the page gives none")

include("${CMAKE_CURRENT_LIST_DIR}/check-build-settings.cmake")

set(TOVAK_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
               "${TOVAK_GENERATED_DIR}/settings/build_settings.h" @ONLY)
# Only the layers that may know the product reach these (cmake/layers.cmake).
add_library(tovak_build_settings INTERFACE)
set_target_properties(tovak_build_settings PROPERTIES TOVAK_LAYER context)
target_include_directories(tovak_build_settings INTERFACE "${TOVAK_GENERATED_DIR}/settings")
