# Fails when the built module has lost a vector path of the kernel's coefficients. With the
# vector library every instruction-set path calls its tangent and exp2, which stay undefined in
# the module's dynamic symbols whatever the version script and --exclude-libs hide; with our own
# functions, the disassembly must hold the vector instructions that only their loops make.
#   cmake -DNM=... -DOBJDUMP=... -DMODULE=... "-DEXPECTED=sym;sym" "-DINSTRUCTIONS=re;re"
#         -P vector_paths.cmake
if(NOT EXPECTED AND INSTRUCTIONS)
  execute_process(COMMAND ${OBJDUMP} -d ${MODULE}
    OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
  endif()
  set(missing)
  foreach(instruction IN LISTS INSTRUCTIONS)
    if(NOT code MATCHES "${instruction}")
      list(APPEND missing "${instruction}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "${MODULE} lost vector paths: no instruction matching ${missing}")
  endif()
  return()
endif()
if(NOT EXPECTED)
  message("skipped: this build is instrumented by a sanitizer, or has neither the vector math "
          "library nor a known vector instruction set to look for")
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
