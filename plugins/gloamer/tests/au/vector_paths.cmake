# Fails when the built module has lost a vector path of the kernel's coefficients. With the
# vector library every instruction-set path calls its tanf and exp2f, which stay undefined in
# the module's dynamic symbols whatever the version script and --exclude-libs hide; with our own
# functions, the disassembly must hold the vector instructions that only their loops make.
#   cmake -DNM=... -DOBJDUMP=... -DMODULE=... "-DEXPECTED=sym;sym" "-DINSTRUCTIONS=re;re"
#         -P vector_paths.cmake
# One look either way: a listing of the module, and each wanted item's pattern in it.
if(EXPECTED)
  set(listing ${NM} -D --undefined-only ${MODULE})
  set(wanted ${EXPECTED})
  set(before "[ \t]")
  set(after "(@|\n)")
  set(what "call to")
elseif(INSTRUCTIONS)
  set(listing ${OBJDUMP} -d ${MODULE})
  set(wanted ${INSTRUCTIONS})
  set(before "")
  set(after "")
  set(what "instruction matching")
else()
  message("skipped: this build is instrumented by a sanitizer, or has neither the vector math "
          "library nor a known vector instruction set to look for")
  return()
endif()
execute_process(COMMAND ${listing} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(JOIN listing " " command)
  message(FATAL_ERROR "${command} failed")
endif()
set(missing)
foreach(item IN LISTS wanted)
  if(NOT text MATCHES "${before}${item}${after}")
    list(APPEND missing "${item}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${MODULE} lost vector paths: no ${what} ${missing}")
endif()
