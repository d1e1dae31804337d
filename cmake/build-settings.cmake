# Build settings of the platform the shell talks to. The defaults are the
# production values; tests and other deployments override them on the
# cmake command line.
set(WEB_ORIGIN "https://web.tovak.ir" CACHE STRING "The platform's web origin: https scheme and host, no path")
set(PLATFORM_DOMAIN "tovak.ir" CACHE STRING "The platform's registrable domain")
set(SECOND_PLATFORM_HOST "app.tovak.ir" CACHE STRING "The platform's second host, under PLATFORM_DOMAIN")
# U+062A U+0648 U+0648 U+0627 U+06A9: the platform's name in Persian script.
set(default_window_title "توواک" CACHE STRING "Title of a further window when the page gives none")

if(NOT WEB_ORIGIN MATCHES "^https://([a-z0-9.-]+)$")
  message(FATAL_ERROR "WEB_ORIGIN must be an https origin without a path or trailing slash (lower-case host), got '${WEB_ORIGIN}'")
endif()
set(TOVAK_PANEL_HOST "${CMAKE_MATCH_1}")
if(NOT PLATFORM_DOMAIN MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)+$")
  message(FATAL_ERROR "PLATFORM_DOMAIN must be a lower-case domain name, got '${PLATFORM_DOMAIN}'")
endif()
foreach(_host IN ITEMS "${TOVAK_PANEL_HOST}" "${SECOND_PLATFORM_HOST}")
  string(LENGTH "${_host}" _hl)
  string(LENGTH ".${PLATFORM_DOMAIN}" _dl)
  set(_under FALSE)
  if(_hl GREATER _dl)
    math(EXPR _off "${_hl} - ${_dl}")
    string(SUBSTRING "${_host}" ${_off} ${_dl} _tail)
    if(_tail STREQUAL ".${PLATFORM_DOMAIN}")
      set(_under TRUE)
    endif()
  endif()
  if(NOT _under)
    message(FATAL_ERROR "host '${_host}' does not lie under PLATFORM_DOMAIN '${PLATFORM_DOMAIN}'")
  endif()
endforeach()

set(TOVAK_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
               "${TOVAK_GENERATED_DIR}/build_settings.h" @ONLY)
add_library(tovak_build_settings INTERFACE)
target_include_directories(tovak_build_settings INTERFACE "${TOVAK_GENERATED_DIR}")
