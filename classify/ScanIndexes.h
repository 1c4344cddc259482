// The look-up indexes that the classifiers read during one scan, owned by
// that scan: built before the walk and released after it, each in a fixed
// order. The walk's thread builds and releases them (the app containers'
// files are read on helper threads meanwhile, and taken in order); while the walk runs,
// reader threads may classify ahead of it (see ClassifyingAhead), which only
// reads them but for the app names, which the walk and the readers fill.
#pragma once

#include <condition_variable>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "classify/AppClassifiers.h"
#include "classify/MediaClassifiers.h"
#include "classify/MessageAttachments.h"
#include "classify/PackageIndex.h"
#include "platform/foundation/PropertyList.h"

struct ScanIndexes {
    PackageIndex packageIndex;
    PackageFolders packageFolders; // of packageIndex, made with it
    // Nothing when the catalogue is missing or does not parse.
    std::optional<foundation::PropertyList> ringtoneCatalog;
    MediaIndex mediaIndex;
    AppNameCache appNameCache;
    // Identifier -> name the metadata fallback gave (an item name or the
    // identifier itself), so that an app without a display name costs its
    // failed look-ups once per scan rather than once per file.
    AppNameCache appFallbackNames;
    // Identifiers being looked up, and those a reader looked up with log
    // lines: their files are left to the walk until it has named them.
    std::unordered_map<std::string, PendingAppName> appNamesPending;
    // Held shared to read the three, exclusive to change them: the walk and
    // the readers classifying ahead both store the names they look up.
    std::shared_mutex appNamesLock;
    // Signalled under appNamesLock when a pending look-up is done.
    std::condition_variable_any appNameDone;
    // Built with the empty app-name cache, read-only afterwards.
    AppContainers appContainers;
    AttachmentIndex attachmentIndex;

    // One short text for each index that could not be loaded, in the order
    // of loading; kept by release() so a front end can read it after the scan.
    std::vector<std::string> loadFailures;

    // The package index, the ringtone catalogue, the media index, the
    // (empty) app-name cache with the app containers, the attachment index,
    // in that order; when
    // stop answers true before an index, that index and the rest are left
    // empty.
    void build(const std::function<bool()>& stop = {});
    // Releases them in the reverse order: attachments, app names, media,
    // ringtones, packages.
    void release();
};
