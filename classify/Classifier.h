// A classifier turns a file's full real path (a device path: absolute, single
// "/" separators, no "." or ".." components) into its category path, or
// answers nothing when it does not take the file. It may throw.
#pragma once

#include <optional>
#include <string>

using CategoryPath = std::optional<std::string>;
using Classifier = CategoryPath (*)(const std::string& path);
