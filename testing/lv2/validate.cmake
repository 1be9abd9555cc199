# lv2_validate over every Turtle file of the bundle: any error or warning fails the test.
file(GLOB _ttl ${BUNDLE}/*.ttl)
if(NOT _ttl)
  message(FATAL_ERROR "no Turtle in ${BUNDLE}")
endif()
execute_process(COMMAND ${VALIDATE} ${_ttl}
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
message("${_out}${_err}")
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "lv2_validate failed (${_status})")
endif()
# sord_validate prints each finding as a line "error: ..." or "warning: ...".
if("\n${_out}${_err}" MATCHES "\n(error|warning):" OR NOT "${_out}${_err}" MATCHES "Found 0 errors")
  message(FATAL_ERROR "lv2_validate reported a problem")
endif()
