# The layers of the program, lowest first. A target may link targets of its
# own layer and of layers below it, never above, and never one of another
# layer on its own floor. Each layer is a top-level folder, and what a folder
# defines belongs to it; a target defined elsewhere names its layer in the
# TOVAK_LAYER property (the build settings, made at the top, belong to
# `context`, so that only the layers that may know the product reach them).
#
#   base                       result values, text, threads, the version
#   whatwg-url  async-runtime  scripts
#   webview-app                the window and page-bridge layer
#   context     shared-signin  the application context; the shared sign-in
#   src                        the desktop shell
#
# The folders of TOVAK_ABOVE_LAYERS (tests, benchmarks, fuzz targets) stand
# above every layer: they may link anything, and no layer may link them. A
# target in any other folder fails the configuration, so a new folder is a
# layer only once it is listed here.
#
# This check sees links. Includes are kept apart by include paths: every
# layer keeps its include directories to itself and to what links it, so a
# header of a layer that a target does not link is not found; a relative
# include that climbs out of its folder is refused by the tree test
# (tests/tree).
set(TOVAK_LAYERS
  "base:0" "whatwg-url:1" "async-runtime:1" "scripts:1" "webview-app:2"
  "context:3" "shared-signin:3" "src:4")
set(TOVAK_ABOVE_LAYERS tests bench fuzz)

# The floor of the layer `name`: its number, 1000 for the folders above
# every layer, or "" when it is none of them.
function(_floor_of_layer name out_floor)
  set(${out_floor} "" PARENT_SCOPE)
  if(name IN_LIST TOVAK_ABOVE_LAYERS)
    set(${out_floor} 1000 PARENT_SCOPE)
    return()
  endif()
  foreach(_entry IN LISTS TOVAK_LAYERS)
    string(REPLACE ":" ";" _pair "${_entry}")
    list(GET _pair 0 _name)
    list(GET _pair 1 _floor)
    if(name STREQUAL _name)
      set(${out_floor} ${_floor} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# The layer of `target`: its TOVAK_LAYER property, else the top-level folder
# it is defined in ("" for the top itself).
function(_layer_of_target target out_layer)
  get_target_property(_named ${target} TOVAK_LAYER)
  if(_named)
    set(${out_layer} "${_named}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_dir}")
  string(REGEX REPLACE "/.*" "" _top "${_rel}")
  set(${out_layer} "${_top}" PARENT_SCOPE)
endfunction()

function(_targets_below dir out)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _targets_below("${_sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Fails the configuration when a target lies in no layer, or a layer's
# target links a target of a layer that is not below its own. Called once
# every folder has been added.
function(check_layers)
  _targets_below("${PROJECT_SOURCE_DIR}" _targets)
  set(_faults "")
  foreach(_target IN LISTS _targets)
    _layer_of_target(${_target} _layer)
    _floor_of_layer("${_layer}" _floor)
    if(_floor STREQUAL "")
      if(_layer STREQUAL "")
        list(APPEND _faults "${_target} is defined at the top and names no layer (TOVAK_LAYER)")
      else()
        list(APPEND _faults "${_target} is in the folder ${_layer}, which is not a layer (cmake/layers.cmake)")
      endif()
      continue()
    endif()
    if(_floor EQUAL 1000)
      continue()
    endif()
    get_target_property(_type ${_target} TYPE)
    set(_links "")
    if(NOT _type STREQUAL "UTILITY")
      get_target_property(_links ${_target} LINK_LIBRARIES)
    endif()
    get_target_property(_ilinks ${_target} INTERFACE_LINK_LIBRARIES)
    foreach(_dep IN LISTS _links _ilinks)
      if(NOT _dep OR NOT TARGET "${_dep}")
        continue()
      endif()
      get_target_property(_imported ${_dep} IMPORTED)
      if(_imported)
        continue()
      endif()
      get_target_property(_aliased ${_dep} ALIASED_TARGET)
      if(_aliased)
        set(_dep "${_aliased}")
      endif()
      _layer_of_target(${_dep} _dep_layer)
      _floor_of_layer("${_dep_layer}" _dep_floor)
      if(_dep_floor STREQUAL "" OR _dep_layer STREQUAL _layer)
        continue()
      endif()
      if(NOT _dep_floor LESS _floor)
        list(APPEND _faults "${_target} (${_layer}) links ${_dep} (${_dep_layer})")
      endif()
    endforeach()
  endforeach()
  if(_faults)
    list(REMOVE_DUPLICATES _faults)
    list(JOIN _faults "\n  " _text)
    message(FATAL_ERROR "The layer rule is broken:\n  ${_text}")
  endif()
endfunction()
