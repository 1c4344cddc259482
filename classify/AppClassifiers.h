#pragma once
#include <string>
#include <unordered_map>

#include "classify/Classifier.h"

// App container identifier -> display name found in an Info.plist.
using AppNameCache = std::unordered_map<std::string, std::string>;

// The display name of the app whose container has this identifier: the
// bundle's "CFBundleDisplayName" (cached), else the "itemName" of its
// iTunesMetadata.plist, else the identifier itself. Never fails. The
// fallback's answers are kept in appFallbackNames. Ahead of the walk the
// name is looked up too, and stored, only when that logs nothing; else the
// file is left to the walk (see ClassifyingAhead).
std::string resolveAppName(ScanIndexes& indexes, const std::string& identifier);

// Container layout under /private/var/mobile/Containers/.
CategoryPath classifyContainerAppFile(ScanIndexes& indexes, const std::string& path);
// Older layout under /private/var/mobile/Applications/.
CategoryPath classifyLegacyAppFile(ScanIndexes& indexes, const std::string& path);
