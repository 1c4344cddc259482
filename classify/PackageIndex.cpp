#include "classify/PackageIndex.h"

void buildPackageIndex() {}
void releasePackageIndex() {}
CategoryPath classifyPackageFile(const std::string&) { return std::nullopt; }
