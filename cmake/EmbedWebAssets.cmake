# murla_embed_web_assets(<target> DIST <folder> [FUNCTION <qualified name>])
#
# Builds the static library <target> whose one generated source defines the
# embedded asset table of the web build's output folder <folder>:
#   const murla::platform::EmbeddedAssetTable& <qualified name>();
# (default murla::platform::embedded_web_assets). murla-embed-assets (tools/)
# writes the source; it runs again whenever a file of the folder changes, and
# adding or removing a file re-runs the glob. Files and folders whose name
# starts with "." are not embedded.
function(murla_embed_web_assets target)
  cmake_parse_arguments(E "" "DIST;FUNCTION" "" ${ARGN})
  if(NOT E_DIST)
    message(FATAL_ERROR "murla_embed_web_assets(${target}): DIST <folder> is required")
  endif()
  if(NOT E_FUNCTION)
    set(E_FUNCTION "murla::platform::embedded_web_assets")
  endif()
  get_filename_component(dist "${E_DIST}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${dist}")
    message(FATAL_ERROR
      "The web UI has not been built: ${dist} does not exist.\n"
      "Run the web build first: npm --prefix web run build (or scripts/build, which does it for you), "
      "then configure again.")
  endif()

  file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dist}/*")
  set(inputs "")
  foreach(file IN LISTS found)
    file(RELATIVE_PATH relative "${dist}" "${file}")
    if(NOT relative MATCHES "(^|/)\\.")
      list(APPEND inputs "${file}")
    endif()
  endforeach()
  list(SORT inputs)

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND murla-embed-assets --dist "${dist}" --output "${out}" --function "${E_FUNCTION}"
    DEPENDS murla-embed-assets ${inputs}
    COMMENT "Embedding the web UI from ${dist}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC murla_platform_assets)
endfunction()
