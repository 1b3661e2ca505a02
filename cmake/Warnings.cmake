# Compiler warnings. Every target warns; the product's own code (src/ and
# tools/) must also build without a warning in the builds CI runs, so those
# two folders call murla_warnings_as_errors() at their top. The tests only
# warn: a test that does not build warning-free still runs.
#
# Both trees of scripts/test gate warnings: the plain one (gcc) over what the
# product links and, through scripts/lib/compile_rest.py, over the rest of
# src/ and tools/ (the stand-ins only the tests link); the sanitizer one
# (clang, with the fuzzer's coverage instrumentation) over all it builds.

option(MURLA_WERROR "Treat compiler warnings in src/ and tools/ as errors" ON)

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# A macro, so that the option lands on the calling folder and the folders
# below it.
macro(murla_warnings_as_errors)
  if(MURLA_WERROR)
    add_compile_options(-Werror)
  endif()
endmacro()
