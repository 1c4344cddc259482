// Byte counts as the user sees them: steps of 1024, at most one fraction
// digit, a unit letter and "B" ("1.5 kB", "512 B").
#pragma once

#include <cstdint>
#include <string>

std::string sizeText(uint64_t bytes);
