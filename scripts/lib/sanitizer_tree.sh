# Sourced by scripts/test and scripts/fuzz: the sanitizer tree, one clang
# build (AddressSanitizer and UndefinedBehaviorSanitizer, warnings in src/
# and tools/ errors) that runs the native suites and the sanitized desktop
# tests and links the fuzz programs; its libraries carry the fuzzer's
# coverage instrumentation, the test code is built at -O0 (cmake/Fuzzing.cmake),
# and precompiled headers serve the libraries and the tests
# (cmake/Precompiled.cmake).
#
#   configure_sanitizer_tree SOURCE-DIR BUILD-DIR
#       configures BUILD-DIR so, unless it is already; a tree of another kind
#       there (an older gcc one) is configured afresh
configure_sanitizer_tree() {
  local source="$1" dir="$2"
  if [[ -f "$dir/build.ninja" ]] && grep -q '^MURLA_BUILD_FUZZERS:BOOL=ON$' "$dir/CMakeCache.txt" 2>/dev/null &&
    grep -q '^MURLA_PCH:BOOL=ON$' "$dir/CMakeCache.txt" &&
    grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt" &&
    grep -q '^CMAKE_C_COMPILER:[A-Z]*=.*clang$' "$dir/CMakeCache.txt"; then
    return 0
  fi
  cmake -S "$source" -B "$dir" -G Ninja --fresh -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DMURLA_SANITIZE=address,undefined -DMURLA_WERROR=ON \
    -DMURLA_BUILD_FUZZERS=ON -DMURLA_TEST_CXX_FLAGS=-O0 -DMURLA_PCH=ON >/dev/null
}
