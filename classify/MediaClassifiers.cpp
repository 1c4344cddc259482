#include "classify/MediaClassifiers.h"

#include <stdexcept>

#include "classify/ScanIndexes.h"
#include "platform/foundation/DeviceDatabase.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathText.h"

namespace {

constexpr const char* kRingtoneCatalogPath =
    "/private/var/mobile/Media/iTunes_Control/iTunes/Ringtones.plist";
constexpr const char* kMediaLibraryPath =
    "/private/var/mobile/Media/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
constexpr const char* kMediaQuery =
    "SELECT path||'/'||location, title, path from item JOIN item_extra ON item.item_pid = "
    "item_extra.item_pid "
    "JOIN base_location ON base_location.base_location_id = item.base_location_id;";

constexpr std::string_view kRingtonesPrefix = "/private/var/mobile/Media/iTunes_Control/Ringtones/";
constexpr std::string_view kMediaPrefix = "/private/var/mobile/Media/iTunes_Control/";
constexpr size_t kMediaFolderLength = std::string_view("/private/var/mobile/Media/").size();

std::string column(char** values, int columns, int index, const char* what) {
    const char* value = index < columns ? values[index] : nullptr;
    if (!value) throw std::invalid_argument(std::string(what) + " is absent");
    if (!isUtf8(value)) throw std::invalid_argument(std::string(what) + " is not UTF-8 text");
    return value;
}

} // namespace

void loadRingtoneCatalog(ScanIndexes& indexes) {
    std::string problem;
    indexes.ringtoneCatalog = foundation::PropertyList::fromFile(kRingtoneCatalogPath, &problem);
    if (!indexes.ringtoneCatalog && !problem.empty())
        indexes.loadFailures.push_back("ringtone catalogue " + std::string(kRingtoneCatalogPath) + ": " +
                                       problem);
}

int mediaRowHandler(void* context, int columns, char** values, char**) {
    auto& index = *static_cast<MediaIndex*>(context);
    try {
        std::string key = column(values, columns, 0, "path||'/'||location");
        std::string title = column(values, columns, 1, "title");
        std::string base = column(values, columns, 2, "path");
        auto pieces = splitPieces(base, '/');
        if (pieces.size() < 2) throw std::invalid_argument("base location '" + base + "' has no '/'");
        index[std::move(key)] = MediaEntry{std::move(title), std::string(pieces[1])};
    } catch (const std::exception& e) {
        auto raw = [&](int i) -> const char* { return i < columns ? values[i] : nullptr; };
        foundation::NSLog("Unreasonable DB entry (%@): path||'/'||location = '%s', title = '%s', path = '%s'",
                          e.what(), raw(0), raw(1), raw(2));
    }
    return 0;
}

void loadMediaIndex(ScanIndexes& indexes) {
    indexes.mediaIndex.clear();
    DatabaseQuery query = queryDeviceDatabase(kMediaLibraryPath, {"item", "item_extra", "base_location"},
                                              kMediaQuery, mediaRowHandler, &indexes.mediaIndex);
    if (query.status == ReadOnlyDatabase::Status::Failed)
        indexes.loadFailures.push_back("media library " + std::string(kMediaLibraryPath) + ": " +
                                       query.reason);
}

CategoryPath classifyRingtoneFile(ScanIndexes& indexes, const std::string& path) {
    if (!path.starts_with(kRingtonesPrefix)) return std::nullopt;
    if (!indexes.ringtoneCatalog) return std::nullopt;
    auto ringtones = indexes.ringtoneCatalog->root().objectForKey("Ringtones");
    if (!ringtones) return std::nullopt;
    auto entry = ringtones->objectForKey(std::string_view(path).substr(kRingtonesPrefix.size()));
    if (!entry) return std::nullopt;
    // A ringtone without a "Name" text is left to the later classifiers.
    auto name = entry->objectForKey("Name");
    auto text = name ? name->stringValue() : std::nullopt;
    if (!text) return std::nullopt;
    return "iTunes/Ringtones/" + *text;
}

CategoryPath classifyMediaFile(ScanIndexes& indexes, const std::string& path) {
    if (!path.starts_with(kMediaPrefix)) return std::nullopt;
    auto it = indexes.mediaIndex.find(path.substr(kMediaFolderLength));
    if (it == indexes.mediaIndex.end()) return std::nullopt;
    return "iTunes/" + it->second.kind + "/" + it->second.title;
}
