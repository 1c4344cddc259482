#pragma once
#include <memory>
#include <string>
#include <unordered_map>

#include "classify/Classifier.h"

// App container identifier -> display name found in an Info.plist.
using AppNameCache = std::unordered_map<std::string, std::string>;
// Exists only while a scan runs (null otherwise).
extern std::unique_ptr<AppNameCache> appNameCache;

// Identifier -> name the metadata fallback gave (an item name or the
// identifier itself), so that an app without a display name costs its failed
// look-ups once per scan rather than once per file. Lives with appNameCache.
extern std::unique_ptr<AppNameCache> appFallbackNames;

void createAppNameCache();
void releaseAppNameCache();

// The display name of the app whose container has this identifier: the
// bundle's "CFBundleDisplayName" (cached), else the "itemName" of its
// iTunesMetadata.plist, else the identifier itself. Never fails.
std::string resolveAppName(const std::string& identifier);

// Container layout under /private/var/mobile/Containers/.
CategoryPath classifyContainerAppFile(const std::string& path);
// Older layout under /private/var/mobile/Applications/.
CategoryPath classifyLegacyAppFile(const std::string& path);
