#include "classify/AppClassifiers.h"

void createAppNameCache() {}
void releaseAppNameCache() {}
CategoryPath classifyContainerAppFile(const std::string&) { return std::nullopt; }
CategoryPath classifyLegacyAppFile(const std::string&) { return std::nullopt; }
