# MURLA_SANITIZE: a comma-separated list of sanitizers that every target of
# the build is compiled and linked with, e.g. "address,undefined". Empty (the
# default) builds without instrumentation. Any finding stops the program
# (-fno-sanitize-recover), so a test that triggers one fails.

set(MURLA_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")

if(MURLA_SANITIZE)
  add_compile_options(-fsanitize=${MURLA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${MURLA_SANITIZE})
endif()
