# MURLA_SANITIZE: a comma-separated list of sanitizers that every target of
# the build is compiled and linked with, e.g. "address,undefined". Empty (the
# default) builds without instrumentation. Any finding stops the program
# (-fno-sanitize-recover), so a test that triggers one fails.

set(MURLA_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")

if(MURLA_SANITIZE)
  add_compile_options(-fsanitize=${MURLA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${MURLA_SANITIZE})
  # The dynamic-type check cannot see the type information of libraries that
  # were built without it (the script engine's own shared pointers, Boost's
  # error categories once descriptors run out): it reports their objects as
  # having an invalid vptr. The other undefined-behaviour checks stay.
  if(MURLA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=vptr)
  endif()
endif()
