#include "classify/ClassifyByLocation.h"

CategoryPath classifyByLocation(const std::string&) { return std::nullopt; }
