# Sample configurations are kept as readable text in data/samples; the build compiles each
# NAME.tsk.txt with ctllib into ${CTL_BIN_DIR}/samples/NAME.tsk.
file(GLOB _sample_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/samples/*.tsk.txt)
set(_sample_outputs)
foreach(src ${_sample_sources})
  get_filename_component(_name ${src} NAME)
  string(REGEX REPLACE "\\.txt$" "" _name ${_name})
  set(_out ${CTL_BIN_DIR}/samples/${_name})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CTL_BIN_DIR}/samples
    COMMAND $<TARGET_FILE:ctllib> compile ${src} ${_out}
    DEPENDS ctllib ${src}
    COMMENT "Compiling the sample configuration ${_name}"
    VERBATIM)
  list(APPEND _sample_outputs ${_out})
endforeach()
add_custom_target(ctl_sample_configurations ALL DEPENDS ${_sample_outputs})
