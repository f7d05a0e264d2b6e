# The reference file is kept as UTF-8 in the repository; the programs read it in
# Windows-1251 beside them. A character without a Windows-1251 form fails the build rather
# than turning into a question mark.
find_program(CTL_ICONV iconv REQUIRED)

set(_ref_src ${CMAKE_CURRENT_SOURCE_DIR}/R31sprav.ini)
set(_ref_out ${CTL_BIN_DIR}/R31sprav.ini)
add_custom_command(
  OUTPUT ${_ref_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CTL_BIN_DIR}
  COMMAND ${CTL_ICONV} -f UTF-8 -t CP1251 -o ${_ref_out}.tmp ${_ref_src}
  COMMAND ${CMAKE_COMMAND} -E rename ${_ref_out}.tmp ${_ref_out}
  DEPENDS ${_ref_src}
  COMMENT "Converting the reference file to Windows-1251"
  VERBATIM)
add_custom_target(ctl_reference ALL DEPENDS ${_ref_out})
