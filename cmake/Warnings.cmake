# Compiler warnings. Every target warns; the product's own code (src/ and
# tools/) must also build without a warning in the build CI runs, so those
# two folders call murla_warnings_as_errors() at their top. The tests only
# warn: a test that does not build warning-free still runs.
#
# The sanitizer and fuzzing builds turn MURLA_WERROR off: instrumentation
# changes what the optimiser sees and gcc then reports warnings the plain
# build does not have. The plain build is the one that gates warnings.

option(MURLA_WERROR "Treat compiler warnings in src/ and tools/ as errors" ON)

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# A macro, so that the option lands on the calling folder and the folders
# below it.
macro(murla_warnings_as_errors)
  if(MURLA_WERROR)
    add_compile_options(-Werror)
  endif()
endmacro()
