# murla_embed_file(<target> NAMESPACE <ns> SYMBOL <name> FILE <path>)
# Builds a static library whose one source defines
#   std::span<const unsigned char> <ns>::<name>()
# holding the bytes of <path>, regenerated whenever the file changes.
function(murla_embed_file target)
  cmake_parse_arguments(E "" "NAMESPACE;SYMBOL;FILE" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_FILE} -DOUTPUT=${out} -DNAMESPACE=${E_NAMESPACE} -DSYMBOL=${E_SYMBOL}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file_script.cmake"
    DEPENDS "${E_FILE}" "${PROJECT_SOURCE_DIR}/cmake/embed_file_script.cmake"
    COMMENT "Embedding ${E_FILE}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
endfunction()
