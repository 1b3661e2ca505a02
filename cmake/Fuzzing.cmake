# MURLA_BUILD_FUZZERS: the libFuzzer targets of tests/fuzz (clang only).
# Every library of the build gets the fuzzer's coverage instrumentation, so
# the engine sees the edges of the code under test, not only of the target.
# scripts/fuzz configures this build in its own folder.

option(MURLA_BUILD_FUZZERS "Build the libFuzzer targets of tests/fuzz (needs clang)" OFF)

if(MURLA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MURLA_BUILD_FUZZERS needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
