# The layers of the program, lowest first. A target may link targets of its
# own layer and of layers below it, never above: so an include of a higher
# layer's header fails to compile (every layer keeps its include paths to
# itself and to what it links), and this check fails the configuration
# before that. Each layer is a folder; what a folder defines belongs to it.
#
#   base                       result values, text, threads, version, build settings
#   whatwg-url  async-runtime  scripts
#   webview-app                the window and page-bridge layer
#   context     shared-signin  the application context; the shared sign-in
#   src                        the desktop shell
set(TOVAK_LAYERS
  "base:0" "whatwg-url:1" "async-runtime:1" "scripts:1" "webview-app:2"
  "context:3" "shared-signin:3" "src:4")

function(_floor_of_dir dir out_floor out_layer)
  set(${out_floor} "" PARENT_SCOPE)
  set(${out_layer} "" PARENT_SCOPE)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${dir}")
  if(_rel STREQUAL "")
    # The build settings are made at the top and belong to the lowest layer.
    set(${out_floor} 0 PARENT_SCOPE)
    set(${out_layer} base PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "/.*" "" _top "${_rel}")
  foreach(_entry IN LISTS TOVAK_LAYERS)
    string(REPLACE ":" ";" _pair "${_entry}")
    list(GET _pair 0 _name)
    list(GET _pair 1 _floor)
    if(_top STREQUAL _name)
      set(${out_floor} ${_floor} PARENT_SCOPE)
      set(${out_layer} ${_name} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Fails the configuration when a layer's target links a target of a layer
# above its own, or of another layer on its own floor.
function(check_layers)
  set(_targets tovak_build_settings)
  foreach(_entry IN LISTS TOVAK_LAYERS)
    string(REGEX REPLACE ":.*" "" _name "${_entry}")
    get_property(_here DIRECTORY "${PROJECT_SOURCE_DIR}/${_name}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _targets ${_here})
  endforeach()
  set(_faults "")
  foreach(_target IN LISTS _targets)
    get_target_property(_dir ${_target} SOURCE_DIR)
    _floor_of_dir("${_dir}" _floor _layer)
    get_target_property(_links ${_target} LINK_LIBRARIES)
    get_target_property(_ilinks ${_target} INTERFACE_LINK_LIBRARIES)
    foreach(_dep IN LISTS _links _ilinks)
      if(NOT _dep OR NOT TARGET "${_dep}")
        continue()
      endif()
      get_target_property(_imported ${_dep} IMPORTED)
      if(_imported)
        continue()
      endif()
      get_target_property(_dep_dir ${_dep} SOURCE_DIR)
      _floor_of_dir("${_dep_dir}" _dep_floor _dep_layer)
      if(_dep_floor STREQUAL "" OR _dep_layer STREQUAL _layer)
        continue()
      endif()
      if(NOT _dep_floor LESS _floor)
        list(APPEND _faults "${_target} (${_layer}) links ${_dep} (${_dep_layer})")
      endif()
    endforeach()
  endforeach()
  if(_faults)
    list(JOIN _faults "\n  " _text)
    message(FATAL_ERROR "A layer links a layer that is not below it:\n  ${_text}")
  endif()
endfunction()
