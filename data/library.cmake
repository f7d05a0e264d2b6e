# The sample device library "RE-D9" is kept as readable text in data/library; the build
# compiles it with ctllib into the directory form ${CTL_BIN_DIR}/RE-D9 and the zip form
# ${CTL_BIN_DIR}/RE-D9.zip beside the programs. Any change of a source file recompiles it.
file(GLOB_RECURSE _lib_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/library/*)
set(_lib_dir ${CTL_BIN_DIR}/RE-D9)
set(_lib_zip ${CTL_BIN_DIR}/RE-D9.zip)
set(_lib_stamp ${CMAKE_CURRENT_BINARY_DIR}/library.stamp)
add_custom_command(
  OUTPUT ${_lib_stamp} ${_lib_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CTL_BIN_DIR}
  COMMAND $<TARGET_FILE:ctllib> compile ${CMAKE_CURRENT_SOURCE_DIR}/library ${_lib_dir}
          --zip ${_lib_zip}
  COMMAND ${CMAKE_COMMAND} -E touch ${_lib_stamp}
  DEPENDS ctllib ${_lib_sources}
  COMMENT "Compiling the sample device library RE-D9"
  VERBATIM)
add_custom_target(ctl_sample_library ALL DEPENDS ${_lib_stamp} ${_lib_zip})
