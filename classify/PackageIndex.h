#pragma once
#include "classify/Classifier.h"

// Builds packageIndex (resolved path -> owning package) from the package tool.
void buildPackageIndex();
void releasePackageIndex();
// Files owned by a dpkg package: "Cydia Packages/<package><path>".
CategoryPath classifyPackageFile(const std::string& path);
