#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "classify/Classifier.h"

// App container identifier -> display name found in an Info.plist.
using AppNameCache = std::unordered_map<std::string, std::string>;

// A look-up of an app's name that a thread has begun and not yet stored:
// until it is done, nobody else looks that app up. One done ahead of the
// walk whose look-up logged waits here, with its lines, for the walk, which
// logs them and stores the name when it meets the app's first file.
struct PendingAppName {
    bool done = false;
    std::string name;
    bool displayName = false; // found in a bundle, else the fallback's
    std::vector<std::string> lines;
};

// The entries of a folder that holds app containers, listed once per scan:
// a container it does not hold is not looked for in it. Nothing known (not
// listed, or it could not be listed) holds anything.
struct ContainerFolder {
    std::optional<std::unordered_set<std::string>> names;
    bool mayHold(const std::string& identifier) const { return !names || names->count(identifier); }
};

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
    // The two bundle locations of the older layouts, and the bundle folder
    // of the systems from 9.0 on.
    ContainerFolder bundleLocations[2], systemBundles;
};

// The display name of the app whose container has this identifier: the
// bundle's "CFBundleDisplayName" (cached), else the "itemName" of its
// iTunesMetadata.plist, else the identifier itself. Never fails. The
// fallback's answers are kept in appFallbackNames. Each app is looked up
// once per scan. Ahead of the walk the name is looked up too, and stored
// only when that logs nothing; else the file is left to the walk, which
// logs the look-up's lines when it meets the app (see ClassifyingAhead).
std::string resolveAppName(ScanIndexes& indexes, const std::string& identifier);

// Reads which data container belongs to which bundle: each data container's
// metadata "MCMMetadataIdentifier" matched against the "CFBundleIdentifier"
// of the bundles of both container layouts and of the system's apps in
// /Applications. Keeps the listings of the bundle folders.
void loadAppContainers(ScanIndexes& indexes);

// Container layout under /private/var/mobile/Containers/: a data container
// tied to a bundle by its metadata is named after that app. Bundle
// containers under /private/var/containers/Bundle/Application/ (from 9.0 on)
// are its bundle side, named from their own bundle.
CategoryPath classifyContainerAppFile(ScanIndexes& indexes, const std::string& path);
// Older layout under /private/var/mobile/Applications/.
CategoryPath classifyLegacyAppFile(ScanIndexes& indexes, const std::string& path);
