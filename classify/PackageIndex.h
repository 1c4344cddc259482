#pragma once
#include <string>
#include <unordered_map>

#include "classify/Classifier.h"

// Canonical device path of a file -> name of the package that owns it.
using PackageIndex = std::unordered_map<std::string, std::string>;

// How the file lists are read: one "dpkg -L" child for all packages (checked,
// falling back to one child per package where the check fails), or one child
// per package. Both build the same index.
enum class PackageListing { Batched, OneAtATime };

// Builds the scan's package index (resolved path -> owning package) from the
// package tool.
void buildPackageIndex(ScanIndexes& indexes, PackageListing listing = PackageListing::Batched);
// Files owned by a dpkg package: "Cydia Packages/<package><path>".
CategoryPath classifyPackageFile(ScanIndexes& indexes, const std::string& path);
