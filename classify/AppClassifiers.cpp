#include "classify/AppClassifiers.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "classify/ScanIndexes.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathText.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr std::string_view kLegacyPrefix = "/private/var/mobile/Applications/";
constexpr std::string_view kContainerPrefix = "/private/var/mobile/Containers/";
constexpr std::string_view kBundleLocations[] = {"/private/var/mobile/Applications/",
                                                 "/private/var/mobile/Containers/Bundle/Application/"};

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

// The "itemName" of the app's iTunesMetadata.plist, else the identifier.
// Throws what reading the metadata throws.
std::string nameFromMetadata(const std::string& identifier) {
    std::string file = std::string(kBundleLocations[0]) + identifier + "/iTunesMetadata.plist";
    auto data = foundation::contentsOfFile(file, foundation::kMaxPropertyListBytes);
    if (!data || data->empty()) {
        file = std::string(kBundleLocations[1]) + identifier + "/iTunesMetadata.plist";
        data = foundation::contentsOfFile(file, foundation::kMaxPropertyListBytes);
    }
    if (!data) return identifier;
    auto metadata = foundation::PropertyList::fromData(*data, file);
    if (!metadata) return identifier;
    if (auto item = metadata->root().objectForKey("itemName"))
        if (auto text = item->stringValue()) return *text;
    return identifier;
}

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
std::string resolveAhead(ScanIndexes& indexes, const std::string& identifier) {
    // The files a reader classifies in one go mostly share their app. The
    // name it resolved last stands for them without the lock: a stored name
    // is never replaced. Taken for every file, the shared lock would keep a
    // reader storing a new name waiting while the others read.
    thread_local struct {
        unsigned long scope = 0;
        const ScanIndexes* indexes = nullptr;
        std::string identifier, name;
    } last;
    if (last.scope == ClassifyingAhead::scope() && last.indexes == &indexes && last.identifier == identifier)
        return last.name;
    auto remember = [&indexes, &identifier](std::string name) {
        last.scope = ClassifyingAhead::scope();
        last.indexes = &indexes;
        last.identifier = identifier;
        last.name = name;
        return name;
    };
    {
        std::shared_lock lock(indexes.appNamesLock);
        if (const std::string* held = heldName(indexes, identifier)) return remember(*held);
        if (indexes.appNamesLeftToWalk.count(identifier)) {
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
            name = displayNameFromBundle(identifier);
            displayName = true;
        } catch (const NameNotFound&) {
            try {
                name = nameFromMetadata(identifier);
            } catch (...) {
            }
        } catch (...) {
        }
        logged = !hold.empty();
    }
    if (!name || logged) {
        std::unique_lock lock(indexes.appNamesLock);
        indexes.appNamesLeftToWalk.insert(identifier);
        ClassifyingAhead::leaveToWalk();
        return identifier;
    }
    return remember(publish(indexes, identifier, std::move(*name), displayName));
}

} // namespace

std::string resolveAppName(ScanIndexes& indexes, const std::string& identifier) {
    if (ClassifyingAhead::active()) return resolveAhead(indexes, identifier);
    {
        // Readers classifying ahead may be storing names meanwhile.
        std::shared_lock lock(indexes.appNamesLock);
        if (const std::string* held = heldName(indexes, identifier)) return *held;
    }
    std::string name;
    bool displayName = false;
    try {
        name = displayNameFromBundle(identifier);
        displayName = true;
    } catch (const std::exception&) {
        try {
            name = nameFromMetadata(identifier);
        } catch (const std::exception&) {
            name = identifier;
        }
    }
    return publish(indexes, identifier, std::move(name), displayName);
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
    std::string category = bundleSide ? "Applications/" : "Application Data/";
    category.append(name).append("/").append(tail);
    return category;
}

CategoryPath classifyContainerAppFile(ScanIndexes& indexes, const std::string& path) {
    if (!path.starts_with(kContainerPrefix)) return std::nullopt;
    std::string_view rest = std::string_view(path).substr(kContainerPrefix.size());
    auto pieces = splitPieces(rest, '/');
    if (pieces[0] == "Shared") return std::nullopt;
    if (piece(pieces, 1) == "PluginKilPlugin") return std::nullopt;
    std::string name = resolveAppName(indexes, std::string(piece(pieces, 2)));
    std::string category = pieces[0] == "Bundle" ? "Applications/" : "Application Data/";
    category.append(name).append("/");
    for (size_t i = 3; i < pieces.size(); ++i) {
        if (i > 3) category += '/';
        category.append(pieces[i]);
    }
    return category;
}
