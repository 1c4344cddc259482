#pragma once
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "classify/Classifier.h"
#include "platform/foundation/PropertyList.h"

// The parsed ringtone catalogue; null while no scan runs or when the file is
// missing or does not parse.
extern std::unique_ptr<foundation::PropertyList> ringtoneCatalog;

// A media library item: its title and its kind (second component of its base
// location, e.g. "Music").
struct MediaEntry {
    std::string title;
    std::string kind;
};
// Path relative to /private/var/mobile/Media/ -> media entry.
using MediaIndex = std::unordered_map<std::string, MediaEntry>;
extern std::unique_ptr<MediaIndex> mediaIndex;

void loadRingtoneCatalog();
void releaseRingtoneCatalog();
void loadMediaIndex();
void releaseMediaIndex();

// The media query's row handler (sqlite3_exec form): fills the MediaIndex
// that context points to.
int mediaRowHandler(void* context, int columns, char** values, char** names);

// Ringtones: "iTunes/Ringtones/<name>". Throws when the catalogue's levels are
// not dictionaries.
CategoryPath classifyRingtoneFile(const std::string& path);
// Media library files: "iTunes/<kind>/<title>".
CategoryPath classifyMediaFile(const std::string& path);
