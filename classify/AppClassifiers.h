#pragma once
#include <optional>
#include <string>
#include <unordered_map>

#include "classify/Classifier.h"

// App container identifier -> display name found in an Info.plist.
using AppNameCache = std::unordered_map<std::string, std::string>;

// The apps' data containers that their metadata ties to a bundle of the tree.
struct AppContainers {
    struct Bundle {
        std::string identifier; // the bundle container's
        bool systemLayout;      // under /private/var/containers/Bundle/Application
        // The name of a system app in /Applications, which has no container.
        std::optional<std::string> name;
    };
    // Data container identifier -> the bundle container of its app.
    std::unordered_map<std::string, Bundle> dataToBundle;
};

// The display name of the app whose container has this identifier: the
// bundle's "CFBundleDisplayName" (cached), else the "itemName" of its
// iTunesMetadata.plist, else the identifier itself. Never fails. The
// fallback's answers are kept in appFallbackNames. Ahead of the walk the
// name is looked up too, and stored, only when that logs nothing; else the
// file is left to the walk (see ClassifyingAhead).
std::string resolveAppName(ScanIndexes& indexes, const std::string& identifier);

// Reads which data container belongs to which bundle: each data container's
// metadata "MCMMetadataIdentifier" matched against the "CFBundleIdentifier"
// of the bundles of both container layouts and of the system's apps in
// /Applications.
void loadAppContainers(ScanIndexes& indexes);

// Container layout under /private/var/mobile/Containers/: a data container
// tied to a bundle by its metadata is named after that app. Bundle
// containers under /private/var/containers/Bundle/Application/ (from 9.0 on)
// are its bundle side, named from their own bundle.
CategoryPath classifyContainerAppFile(ScanIndexes& indexes, const std::string& path);
// Older layout under /private/var/mobile/Applications/.
CategoryPath classifyLegacyAppFile(ScanIndexes& indexes, const std::string& path);
