// A classifier turns a file's full real path (a device path: absolute, single
// "/" separators, no "." or ".." components) into its category path, or
// answers nothing when it does not take the file. It reads (and, for the app
// names, fills) the indexes of the scan it runs in. It may throw.
#pragma once

#include <optional>
#include <string>

struct ScanIndexes;

using CategoryPath = std::optional<std::string>;
using Classifier = CategoryPath (*)(ScanIndexes& indexes, const std::string& path);
