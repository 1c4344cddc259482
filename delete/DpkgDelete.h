// Removal of a dpkg package: the pieces of dpkgDeleteWithErrorString that
// depend on text alone.
#pragma once

#include <string>
#include <string_view>

// A name dpkg accepts for a package: an alphanumeric character, then
// alphanumerics and "+-._", optionally followed by ":" and an architecture.
bool isValidPackageName(std::string_view name);

// The text shown when the dry run fails: "pkg is required by a, b and c" from
// the lines of the dry run that say " depends on " (four names at most, then
// "other packages"). When no line does, what dpkg said: its first error line.
std::string dependencyMessage(const std::string& package, std::string_view dryRunText);
