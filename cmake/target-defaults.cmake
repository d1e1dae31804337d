# Per-target defaults, for libraries, executables and tests alike: warnings
# and sanitizers are set PRIVATE on each target, never directory-wide; the
# sanitizers' link options bring their runtime into each executable.
function(target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TOVAK_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Embeds a text file into a C++ source as a std::string_view constant.
# embed_text_file(OUT_VAR FILE path NAMESPACE ns SYMBOL name HEADER header)
function(embed_text_file out_var)
  cmake_parse_arguments(E "" "FILE;NAMESPACE;SYMBOL;HEADER" "" ${ARGN})
  set(_out "${TOVAK_GENERATED_DIR}/embed/${E_SYMBOL}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${_out} -DNS=${E_NAMESPACE} -DSYMBOL=${E_SYMBOL}
            -DHEADER=${E_HEADER} -P "${PROJECT_SOURCE_DIR}/cmake/embed-text.cmake"
    DEPENDS "${E_FILE}" "${PROJECT_SOURCE_DIR}/cmake/embed-text.cmake"
    VERBATIM)
  set(${out_var} "${_out}" PARENT_SCOPE)
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt: each
# component keeps its tests, benchmarks and fuzz targets in a folder of its own.
function(add_component_dirs)
  file(GLOB _dirs LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_dir IN LISTS _dirs)
    if(IS_DIRECTORY "${_dir}" AND EXISTS "${_dir}/CMakeLists.txt")
      add_subdirectory("${_dir}")
    endif()
  endforeach()
endfunction()
