# MURLA_PCH: precompiled headers of the library headers the sources share
# (the standard library's, the JSON library, fmt; GoogleTest and GoogleMock
# for the tests), made once for the libraries and programs and once for the
# test programs, and reused by every target of each kind. The sanitizer tree
# of scripts/test turns it on: clang also instantiates the headers'
# templates once there, in the precompiled header. The other trees build
# without, so that a source that misses an include of its own still fails.

option(MURLA_PCH "Precompiled headers shared by the libraries and by the test programs" OFF)

# Every source with -pthread: the toolkit's flags bring it to some, and a
# header precompiled without it cannot serve them (nor one with it the rest).
if(MURLA_PCH)
  add_compile_options(-pthread)
  # What ccache needs to cache the compiles that use a precompiled header:
  # it cannot see the header's macros or its use of the time, and a header
  # made during the build is new. The header itself is made without the
  # times of what it holds (-fno-pch-timestamp, below), so that one out of
  # the cache serves another clone.
  if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime "${CCACHE_PROGRAM}")
  endif()
endif()

set(MURLA_PCH_HEADERS
    <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <span> <string> <string_view> <thread> <utility> <vector> <fmt/format.h> <nlohmann/json.hpp>)

# murla_pch_donor(NAME [HEADERS header...] [LIBS lib...]): an object library
# of one empty source whose precompiled header (MURLA_PCH_HEADERS and
# HEADERS, with the include folders of LIBS) other targets reuse; compiled
# with the flags of the folder it is made in.
function(murla_pch_donor name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  # cmake-lint: disable=E1126
  file(CONFIGURE OUTPUT "${source}" CONTENT "// The precompiled header's own source.\n")
  add_library(${name} OBJECT "${source}")
  target_link_libraries(${name} PRIVATE fmt::fmt nlohmann_json::nlohmann_json ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${MURLA_PCH_HEADERS} ${P_HEADERS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# murla_reuse_pch(DONOR FOLDER...): every library and program made in the
# FOLDERs and the folders below them compiles with DONOR's header, but for
# those with C sources (the header is C++).
function(murla_reuse_pch donor)
  foreach(folder IN LISTS ARGN)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT target STREQUAL donor)
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.c$")
        if(NOT sources)
          target_precompile_headers(${target} REUSE_FROM ${donor})
        endif()
      endif()
    endforeach()
    get_property(below DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    if(below)
      murla_reuse_pch(${donor} ${below})
    endif()
  endforeach()
endfunction()
