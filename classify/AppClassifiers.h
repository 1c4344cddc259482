#pragma once
#include <string>
#include "classify/Classifier.h"

void createAppNameCache();
void releaseAppNameCache();
CategoryPath classifyContainerAppFile(const std::string& path);
CategoryPath classifyLegacyAppFile(const std::string& path);
