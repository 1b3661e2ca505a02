# MURLA_BUILD_FUZZERS: the libFuzzer targets of tests/fuzz (clang only).
# Every library of the build gets the fuzzer's coverage instrumentation, so
# the engine sees the edges of the code under test, not only of the target;
# the test programs (tests/) do not need it. The sanitizer tree of
# scripts/test (scripts/lib/sanitizer_tree.sh) builds them beside the native
# tests; scripts/fuzz runs them.

option(MURLA_BUILD_FUZZERS "Build the libFuzzer targets of tests/fuzz (needs clang)" OFF)

if(MURLA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MURLA_BUILD_FUZZERS needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# MURLA_TEST_CXX_FLAGS: flags added to the compiles of the code under tests/
# (not tests/fuzz), after the build type's. The sanitizer tree gives -O0: the
# test code itself builds in about half the time, the code under test keeps
# its -O1.
set(MURLA_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags for the code under tests/, e.g. -O0")
