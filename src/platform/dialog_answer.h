#pragma once
// What a save dialog answers, read as a local path.

#include <optional>
#include <string>
#include <string_view>

namespace murla::platform {

// The save dialog's answer as a path: a path as it is, a local file URL
// ("file:///p", "file://localhost/p") decoded; nullopt for any other URL.
std::optional<std::string> dialog_answer_path(std::string_view answer);

}  // namespace murla::platform
