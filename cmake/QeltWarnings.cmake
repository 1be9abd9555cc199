# Warnings for the project's own targets; third-party headers come in as SYSTEM.
add_library(qelt_warnings INTERFACE)
if(MSVC)
  target_compile_options(qelt_warnings INTERFACE /W4 $<$<BOOL:${QELT_WERROR}>:/WX>)
else()
  target_compile_options(qelt_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    -Wcast-align -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    $<$<BOOL:${QELT_WERROR}>:-Werror>)
endif()

# Results must not drift between builds or compilers: no contraction into FMA.
add_library(qelt_fp INTERFACE)
if(NOT MSVC)
  target_compile_options(qelt_fp INTERFACE -ffp-contract=off)
endif()

# qelt_add_gtest(name SOURCES... LIBS...)
function(qelt_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qelt_warnings GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit")
endfunction()
