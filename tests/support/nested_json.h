#pragma once
// JSON values and texts nested to a chosen depth, built without recursion.

#include <cstddef>
#include <string>

#include "base/json.h"

namespace murla::testing {

// [[...[]...]]: `levels` arrays, one inside the other.
inline Json nested_arrays(std::size_t levels) {
  Json value = Json::array();
  for (std::size_t i = 1; i < levels; ++i) {
    // push_back moves; an initializer list would copy the whole inner value
    // (recursively) at every level.
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

inline std::string nested_array_text(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace murla::testing
