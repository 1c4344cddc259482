#pragma once
#include "classify/Classifier.h"

// Files in fixed system and user locations, by the text of the path alone.
CategoryPath classifyByLocation(const std::string& path);
