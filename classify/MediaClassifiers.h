#pragma once
#include <optional>
#include <string>
#include <unordered_map>

#include "classify/Classifier.h"

// A media library item: its title and its kind (second component of its base
// location, e.g. "Music").
struct MediaEntry {
    std::string title;
    std::string kind;
};
// Path relative to /private/var/mobile/Media/ -> media entry.
using MediaIndex = std::unordered_map<std::string, MediaEntry>;

// The scan's ringtone catalogue (nothing when the file is missing or does not
// parse) and its media index (empty when the database is missing or the
// query fails).
void loadRingtoneCatalog(ScanIndexes& indexes);
void loadMediaIndex(ScanIndexes& indexes);

// The media query's row handler (sqlite3_exec form): fills the MediaIndex
// that context points to.
int mediaRowHandler(void* context, int columns, char** values, char** names);

// Ringtones: "iTunes/Ringtones/<name>". Throws when the catalogue's levels are
// not dictionaries.
CategoryPath classifyRingtoneFile(ScanIndexes& indexes, const std::string& path);
// Media library files: "iTunes/<kind>/<title>".
CategoryPath classifyMediaFile(ScanIndexes& indexes, const std::string& path);
