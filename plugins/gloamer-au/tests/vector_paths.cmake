# Fails when the built module has lost a vector path of the kernel's coefficients: every
# instruction-set path calls the vector library's tangent and exp2, which stay undefined in the
# module's dynamic symbols whatever the version script and --exclude-libs hide.
#   cmake -DNM=... -DMODULE=... "-DEXPECTED=sym;sym" -P vector_paths.cmake
if(NOT EXPECTED)
  message("skipped: this build has no vector math library or is instrumented by a sanitizer; "
          "the coefficients take their own functions, which leave no symbol to look for")
  return()
endif()
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
set(missing)
foreach(symbol IN LISTS EXPECTED)
  if(NOT symbols MATCHES "[ \t]${symbol}(@|\n)")
    list(APPEND missing ${symbol})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${MODULE} lost vector paths: no call to ${missing}")
endif()
