# Testing a cross build: GoogleTest compiled for the target from the sources Debian ships in
# /usr/src/googletest (the packaged libraries are for the build machine), and every test run
# through qemu-user so that ctest and test discovery work as on a native build.
set(QELT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${QELT_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${QELT_GTEST_SOURCE} (scripts/deps cross)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QELT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
# The sources define GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main.
foreach(_qelt_gtest_target GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
  if(NOT TARGET ${_qelt_gtest_target})
    message(FATAL_ERROR "${QELT_GTEST_SOURCE} does not define ${_qelt_gtest_target}")
  endif()
endforeach()

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QELT_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
  # -L: the target's dynamic loader and C/C++ runtime come from the cross sysroot.
  list(GET CMAKE_FIND_ROOT_PATH 0 _qelt_sysroot)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QELT_QEMU} -L ${_qelt_sysroot})
endif()
