#include "classify/AppClassifiers.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "classify/ScanIndexes.h"
#include "model/CategoryNames.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathText.h"
#include "platform/foundation/PropertyList.h"

namespace {

// "Applications/" for a bundle's files, "Application Data/" for its data.
std::string appCategory(bool bundle) {
    return std::string(bundle ? category::kApplications : category::kApplicationData) + "/";
}

constexpr std::string_view kLegacyPrefix = "/private/var/mobile/Applications/";
constexpr std::string_view kContainerPrefix = "/private/var/mobile/Containers/";
constexpr std::string_view kBundleLocations[] = {"/private/var/mobile/Applications/",
                                                 "/private/var/mobile/Containers/Bundle/Application/"};
// Where systems from 9.0 on keep app bundles, one container per app.
constexpr std::string_view kSystemBundlePrefix = "/private/var/containers/Bundle/Application/";
constexpr const char* kDataContainers = "/private/var/mobile/Containers/Data/Application/";
constexpr const char* kSystemApps = "/Applications/";
constexpr const char* kContainerMetadata = "/.com.apple.mobile_container_manager.metadata.plist";

// Internal reasons of resolveAppName; they never leave it.
struct NameNotFound : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool hasAppExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    return std::tolower(static_cast<unsigned char>(ext[0])) == 'a' &&
           std::tolower(static_cast<unsigned char>(ext[1])) == 'p' &&
           std::tolower(static_cast<unsigned char>(ext[2])) == 'p';
}

std::string_view piece(const std::vector<std::string_view>& pieces, size_t index) {
    if (index >= pieces.size())
        throw std::out_of_range("index " + std::to_string(index) + " beyond bounds [0 .. " +
                                std::to_string(pieces.size() - 1) + "]");
    return pieces[index];
}

// The two bundle locations, two attempts: the first display name found.
// Throws NameNotFound when there is none, and whatever reading the bundle
// throws.
std::string displayNameFromBundle(const std::string& identifier) {
    for (std::string_view location : kBundleLocations) {
        std::string folder = std::string(location) + identifier;
        std::vector<std::string> bundles;
        for (const auto& entry : foundation::contentsOfDirectory(folder))
            if (hasAppExtension(entry)) bundles.push_back(folder + "/" + entry);
        // Anything but one bundle ends the search; the other location is not tried.
        if (bundles.size() != 1) throw NameNotFound("Bundle not found");
        auto info = foundation::PropertyList::fromFile(bundles.front() + "/Info.plist");
        if (info)
            if (auto name = info->root().objectForKey("CFBundleDisplayName"))
                if (auto text = name->stringValue()) return *text;
    }
    throw NameNotFound("Invalid Name");
}

// The text of a key of a property list's top-level dictionary. Throws when
// the top level is no dictionary.
std::optional<std::string> stringForKey(const std::optional<foundation::PropertyList>& list,
                                        const char* key) {
    if (!list) return std::nullopt;
    auto value = list->root().objectForKey(key);
    return value ? value->stringValue() : std::nullopt;
}

// The "itemName" of an iTunesMetadata.plist, else the identifier. Throws
// what reading the metadata throws.
std::string itemNameOr(const std::optional<std::string>& data, const std::string& file,
                       const std::string& identifier) {
    if (!data) return identifier;
    return stringForKey(foundation::PropertyList::fromData(*data, file), "itemName").value_or(identifier);
}

// The "itemName" of the app's iTunesMetadata.plist, else the identifier.
// Throws what reading the metadata throws.
std::string nameFromMetadata(const std::string& identifier) {
    std::string file = std::string(kBundleLocations[0]) + identifier + "/iTunesMetadata.plist";
    auto data = foundation::contentsOfFile(file, foundation::kMaxPropertyListBytes);
    if (!data || data->empty()) {
        file = std::string(kBundleLocations[1]) + identifier + "/iTunesMetadata.plist";
        data = foundation::contentsOfFile(file, foundation::kMaxPropertyListBytes);
    }
    return itemNameOr(data, file, identifier);
}

// The one bundle folder (extension "app" in any case) of a container, or
// nothing when it has none or several.
std::optional<std::string> onlyBundle(const std::string& container) {
    std::optional<std::string> bundle;
    for (const auto& entry : foundation::contentsOfDirectory(container)) {
        if (!hasAppExtension(entry)) continue;
        if (bundle) return std::nullopt;
        bundle = container + "/" + entry;
    }
    return bundle;
}

// A bundle container of the systems from 9.0 on is named from itself: its
// one bundle's "CFBundleDisplayName", else its "CFBundleName". Throws
// NameNotFound when it has neither, and whatever reading the bundle throws.
std::string displayNameOfSystemBundle(const std::string& identifier) {
    std::string container = std::string(kSystemBundlePrefix) + identifier;
    auto bundle = onlyBundle(container);
    if (!bundle) throw NameNotFound("Bundle not found");
    auto info = foundation::PropertyList::fromFile(*bundle + "/Info.plist");
    if (auto name = stringForKey(info, "CFBundleDisplayName")) return *name;
    if (auto name = stringForKey(info, "CFBundleName")) return *name;
    throw NameNotFound("Invalid Name");
}

// Its iTunesMetadata.plist's "itemName", else the identifier.
std::string metadataNameOfSystemBundle(const std::string& identifier) {
    std::string file = std::string(kSystemBundlePrefix) + identifier + "/iTunesMetadata.plist";
    return itemNameOr(foundation::contentsOfFile(file, foundation::kMaxPropertyListBytes), file, identifier);
}

// How the name of one kind of container is found: a display name from the
// bundle (kept in appNameCache), else a fallback (kept in appFallbackNames);
// the names are held under the key prefix followed by the identifier.
struct NameLookup {
    std::string_view keyPrefix;
    std::string (*displayName)(const std::string& identifier);
    std::string (*fallback)(const std::string& identifier);
};
// The two bundle locations and their metadata, for both older layouts.
constexpr NameLookup kContainerLookup{"", displayNameFromBundle, nameFromMetadata};
constexpr NameLookup kSystemBundleLookup{kSystemBundlePrefix, displayNameOfSystemBundle,
                                         metadataNameOfSystemBundle};

// The name already held for an identifier, if any; under appNamesLock.
const std::string* heldName(const ScanIndexes& indexes, const std::string& identifier) {
    if (auto it = indexes.appNameCache.find(identifier); it != indexes.appNameCache.end()) return &it->second;
    if (auto it = indexes.appFallbackNames.find(identifier); it != indexes.appFallbackNames.end())
        return &it->second;
    return nullptr;
}

// Stores a name found for an identifier: a display name in appNameCache,
// the fallback's in appFallbackNames. A name stored meanwhile by another
// thread stands, so every file of an app gets the same name.
std::string publish(ScanIndexes& indexes, const std::string& identifier, std::string name, bool displayName) {
    std::unique_lock lock(indexes.appNamesLock);
    if (const std::string* held = heldName(indexes, identifier)) return *held;
    (displayName ? indexes.appNameCache : indexes.appFallbackNames).emplace(identifier, name);
    return name;
}

// Ahead of the walk: the name, looked up as the walk would look it up, when
// that logs nothing and throws nothing beyond the lookup's own reasons;
// otherwise the file is left to the walk, which looks the name up (and
// logs) in walk order. The identifier is then marked so that the other
// readers leave its files to the walk at once.
std::string resolveAhead(ScanIndexes& indexes, const std::string& key, const std::string& identifier,
                         const NameLookup& lookup) {
    // The files a reader classifies in one go mostly share their app. The
    // name it resolved last stands for them without the lock: a stored name
    // is never replaced. Taken for every file, the shared lock would keep a
    // reader storing a new name waiting while the others read.
    thread_local struct {
        unsigned long scope = 0;
        const ScanIndexes* indexes = nullptr;
        std::string identifier, name;
    } last;
    if (last.scope == ClassifyingAhead::scope() && last.indexes == &indexes && last.identifier == key)
        return last.name;
    auto remember = [&indexes, &key](std::string name) {
        last.scope = ClassifyingAhead::scope();
        last.indexes = &indexes;
        last.identifier = key;
        last.name = name;
        return name;
    };
    {
        std::shared_lock lock(indexes.appNamesLock);
        if (const std::string* held = heldName(indexes, key)) return remember(*held);
        if (indexes.appNamesLeftToWalk.count(key)) {
            ClassifyingAhead::leaveToWalk();
            return identifier;
        }
    }
    std::optional<std::string> name;
    bool displayName = false;
    bool logged;
    {
        foundation::LogHold hold;
        try {
            name = lookup.displayName(identifier);
            displayName = true;
        } catch (const NameNotFound&) {
            try {
                name = lookup.fallback(identifier);
            } catch (...) {
            }
        } catch (...) {
        }
        logged = !hold.empty();
    }
    if (!name || logged) {
        std::unique_lock lock(indexes.appNamesLock);
        indexes.appNamesLeftToWalk.insert(key);
        ClassifyingAhead::leaveToWalk();
        return identifier;
    }
    return remember(publish(indexes, key, std::move(*name), displayName));
}

// The name of a container, looked up the lookup's way once per scan.
std::string resolveName(ScanIndexes& indexes, const std::string& identifier, const NameLookup& lookup) {
    std::string key = std::string(lookup.keyPrefix) + identifier;
    if (ClassifyingAhead::active()) return resolveAhead(indexes, key, identifier, lookup);
    {
        // Readers classifying ahead may be storing names meanwhile.
        std::shared_lock lock(indexes.appNamesLock);
        if (const std::string* held = heldName(indexes, key)) return *held;
    }
    std::string name;
    bool displayName = false;
    try {
        name = lookup.displayName(identifier);
        displayName = true;
    } catch (const std::exception&) {
        try {
            name = lookup.fallback(identifier);
        } catch (const std::exception&) {
            name = identifier;
        }
    }
    return publish(indexes, key, std::move(name), displayName);
}

// The name of the app a data container belongs to, by the bundle identifier
// its metadata names, when a bundle of the tree has that identifier.
std::optional<std::string> dataContainerAppName(ScanIndexes& indexes, const std::string& identifier) {
    auto it = indexes.appContainers.dataToBundle.find(identifier);
    if (it == indexes.appContainers.dataToBundle.end()) return std::nullopt;
    const AppContainers::Bundle& bundle = it->second;
    if (bundle.name) return bundle.name;
    return resolveName(indexes, bundle.identifier,
                       bundle.systemLayout ? kSystemBundleLookup : kContainerLookup);
}

// The bundle identifier in a property list, nothing where there is none or
// the list is no dictionary.
std::optional<std::string> identifierIn(const std::string& devicePath, const char* key) {
    try {
        return stringForKey(foundation::PropertyList::fromFile(devicePath), key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::string resolveAppName(ScanIndexes& indexes, const std::string& identifier) {
    return resolveName(indexes, identifier, kContainerLookup);
}

void loadAppContainers(ScanIndexes& indexes) {
    AppContainers& containers = indexes.appContainers;
    containers = AppContainers();
    // Bundle identifier -> the container of the bundle that has it.
    std::unordered_map<std::string, AppContainers::Bundle> bundles;
    auto addBundles = [&](std::string_view folder, bool systemLayout) {
        for (const auto& id : foundation::contentsOfDirectory(std::string(folder))) {
            auto bundle = onlyBundle(std::string(folder) + id);
            if (!bundle) continue;
            if (auto identifier = identifierIn(*bundle + "/Info.plist", "CFBundleIdentifier"))
                bundles.emplace(std::move(*identifier),
                                AppContainers::Bundle{id, systemLayout, std::nullopt});
        }
    };
    addBundles(kBundleLocations[1], false);
    addBundles(kSystemBundlePrefix, true);
    // The system's own apps: named by their display name, else their bundle
    // name, else their folder's name.
    for (const auto& entry : foundation::contentsOfDirectory(kSystemApps)) {
        if (!hasAppExtension(entry)) continue;
        std::optional<foundation::PropertyList> info;
        try {
            info = foundation::PropertyList::fromFile(kSystemApps + entry + "/Info.plist");
            auto identifier = stringForKey(info, "CFBundleIdentifier");
            if (!identifier) continue;
            auto name = stringForKey(info, "CFBundleDisplayName");
            if (!name) name = stringForKey(info, "CFBundleName");
            if (!name) name = entry.substr(0, entry.size() - 4);
            bundles.emplace(std::move(*identifier), AppContainers::Bundle{entry, false, std::move(name)});
        } catch (const std::exception&) {
        }
    }
    if (bundles.empty()) return;
    for (const auto& id : foundation::contentsOfDirectory(kDataContainers)) {
        auto identifier = identifierIn(kDataContainers + id + kContainerMetadata, "MCMMetadataIdentifier");
        if (!identifier) continue;
        if (auto it = bundles.find(*identifier); it != bundles.end())
            containers.dataToBundle.emplace(id, it->second);
    }
}

CategoryPath classifyLegacyAppFile(ScanIndexes& indexes, const std::string& path) {
    if (!path.starts_with(kLegacyPrefix)) return std::nullopt;
    std::string_view rest = std::string_view(path).substr(kLegacyPrefix.size());
    auto pieces = splitPieces(rest, '/');
    std::string identifier(pieces[0]);
    std::string name = resolveAppName(indexes, identifier);
    std::string_view bundlePiece = piece(pieces, 1);
    std::string_view tail = rest.substr(identifier.size() + 1);
    bool bundleSide = bundlePiece.ends_with(".app") || bundlePiece == "iTunesArtwork" ||
                      bundlePiece == "iTunesMetadata.plist";
    std::string category = appCategory(bundleSide);
    category.append(name).append("/").append(tail);
    return category;
}

// A bundle container of the systems from 9.0 on: its files are the bundle
// side of the container layout.
CategoryPath classifySystemBundleFile(ScanIndexes& indexes, const std::string& path) {
    std::string_view rest = std::string_view(path).substr(kSystemBundlePrefix.size());
    auto pieces = splitPieces(rest, '/');
    piece(pieces, 1); // a file directly in the folder of containers belongs to no app
    std::string identifier(pieces[0]);
    std::string category = appCategory(true);
    category.append(resolveName(indexes, identifier, kSystemBundleLookup)).append("/");
    category.append(rest.substr(identifier.size() + 1));
    return category;
}

CategoryPath classifyContainerAppFile(ScanIndexes& indexes, const std::string& path) {
    if (path.starts_with(kSystemBundlePrefix)) return classifySystemBundleFile(indexes, path);
    if (!path.starts_with(kContainerPrefix)) return std::nullopt;
    std::string_view rest = std::string_view(path).substr(kContainerPrefix.size());
    auto pieces = splitPieces(rest, '/');
    if (pieces[0] == "Shared") return std::nullopt;
    // Extension data: the folder's name as devices spell it, and as it was
    // first written.
    if (piece(pieces, 1) == "PluginKilPlugin" || pieces[1] == "PluginKitPlugin") return std::nullopt;
    std::string identifier(piece(pieces, 2));
    std::optional<std::string> name;
    if (pieces[0] != "Bundle") name = dataContainerAppName(indexes, identifier);
    if (!name) name = resolveAppName(indexes, identifier);
    std::string category = appCategory(pieces[0] == "Bundle");
    category.append(*name).append("/");
    for (size_t i = 3; i < pieces.size(); ++i) {
        if (i > 3) category += '/';
        category.append(pieces[i]);
    }
    return category;
}
