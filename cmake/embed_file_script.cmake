# Writes OUTPUT: a C++ source that holds the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n#include <span>\n\nnamespace ${NAMESPACE} {\nnamespace {\nalignas(16) const unsigned char kBytes[${size}] = {\n${bytes}\n};\n}  // namespace\nstd::span<const unsigned char> ${SYMBOL}() { return {kBytes, ${size}}; }\n}  // namespace ${NAMESPACE}\n")
