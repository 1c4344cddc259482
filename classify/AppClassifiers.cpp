#include "classify/AppClassifiers.h"

#include <cctype>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "classify/ScanIndexes.h"
#include "model/CategoryNames.h"
#include "platform/dispatch/OrderedApply.h"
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
// throws. A location whose listing lacks the container is not opened.
std::string displayNameFromBundle(const AppContainers& containers, const std::string& identifier) {
    for (size_t at = 0; at < std::size(kBundleLocations); ++at) {
        std::string folder = std::string(kBundleLocations[at]) + identifier;
        std::vector<std::string> bundles;
        if (containers.bundleLocations[at].mayHold(identifier))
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
std::string nameFromMetadata(const AppContainers& containers, const std::string& identifier) {
    std::string file;
    auto read = [&](size_t at) -> std::optional<std::string> {
        file = std::string(kBundleLocations[at]) + identifier + "/iTunesMetadata.plist";
        if (!containers.bundleLocations[at].mayHold(identifier)) return std::nullopt;
        return foundation::contentsOfFile(file, foundation::kMaxPropertyListBytes);
    };
    auto data = read(0);
    if (!data || data->empty()) data = read(1);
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
std::string displayNameOfSystemBundle(const AppContainers& containers, const std::string& identifier) {
    if (!containers.systemBundles.mayHold(identifier)) throw NameNotFound("Bundle not found");
    std::string container = std::string(kSystemBundlePrefix) + identifier;
    auto bundle = onlyBundle(container);
    if (!bundle) throw NameNotFound("Bundle not found");
    auto info = foundation::PropertyList::fromFile(*bundle + "/Info.plist");
    if (auto name = stringForKey(info, "CFBundleDisplayName")) return *name;
    if (auto name = stringForKey(info, "CFBundleName")) return *name;
    throw NameNotFound("Invalid Name");
}

// Its iTunesMetadata.plist's "itemName", else the identifier.
std::string metadataNameOfSystemBundle(const AppContainers& containers, const std::string& identifier) {
    if (!containers.systemBundles.mayHold(identifier)) return identifier;
    std::string file = std::string(kSystemBundlePrefix) + identifier + "/iTunesMetadata.plist";
    return itemNameOr(foundation::contentsOfFile(file, foundation::kMaxPropertyListBytes), file, identifier);
}

// Whether the listings of the bundle locations, made before the walk, lack
// the container: then looking it up reads nothing and names it by its
// identifier.
bool inNoBundleLocation(const AppContainers& containers, const std::string& identifier) {
    return !containers.bundleLocations[0].mayHold(identifier) &&
           !containers.bundleLocations[1].mayHold(identifier);
}
bool notASystemBundle(const AppContainers& containers, const std::string& identifier) {
    return !containers.systemBundles.mayHold(identifier);
}

// How the name of one kind of container is found: a display name from the
// bundle (kept in appNameCache), else a fallback (kept in appFallbackNames);
// the names are held under the key prefix followed by the identifier. A
// container that is nowhere is named by its identifier, without a look-up
// or a lock, and kept nowhere: folders full of such names cost nothing.
struct NameLookup {
    std::string_view keyPrefix;
    std::string (*displayName)(const AppContainers& containers, const std::string& identifier);
    std::string (*fallback)(const AppContainers& containers, const std::string& identifier);
    bool (*nowhere)(const AppContainers& containers, const std::string& identifier);
};
// The two bundle locations and their metadata, for both older layouts.
constexpr NameLookup kContainerLookup{"", displayNameFromBundle, nameFromMetadata, inNoBundleLocation};
constexpr NameLookup kSystemBundleLookup{kSystemBundlePrefix, displayNameOfSystemBundle,
                                         metadataNameOfSystemBundle, notASystemBundle};

// The name already held for an identifier, if any; under appNamesLock.
const std::string* heldName(const ScanIndexes& indexes, const std::string& identifier) {
    if (auto it = indexes.appNameCache.find(identifier); it != indexes.appNameCache.end()) return &it->second;
    if (auto it = indexes.appFallbackNames.find(identifier); it != indexes.appFallbackNames.end())
        return &it->second;
    return nullptr;
}

// What is known of a key once no other thread is looking it up: its stored
// name, or a look-up done ahead whose lines the walk has to log, or neither;
// then the key is claimed, and the caller looks it up and stores the outcome.
struct Known {
    const std::string* name = nullptr;
    PendingAppName* pending = nullptr;
};
Known waitOrClaim(ScanIndexes& indexes, std::unique_lock<std::shared_mutex>& lock, const std::string& key) {
    for (;;) {
        if (const std::string* held = heldName(indexes, key)) return {held, nullptr};
        auto [it, claimed] = indexes.appNamesPending.try_emplace(key);
        if (claimed) return {};
        if (it->second.done) return {nullptr, &it->second};
        indexes.appNameDone.wait(lock);
    }
}

// Stores a name found for a claimed key, in appNameCache for a display name,
// else in appFallbackNames, and ends the claim.
const std::string& publish(ScanIndexes& indexes, const std::string& key, std::string name, bool displayName) {
    auto& names = displayName ? indexes.appNameCache : indexes.appFallbackNames;
    const std::string& stored = names.emplace(key, std::move(name)).first->second;
    indexes.appNamesPending.erase(key);
    indexes.appNameDone.notify_all();
    return stored;
}

// Looks a claimed key up the way apps have always been named: the display
// name, else the fallback's, else the identifier. Ends the claim when the
// look-up leaves by anything but those, so that waiting threads go on.
PendingAppName lookUpClaimed(ScanIndexes& indexes, const std::string& key, const std::string& identifier,
                             const NameLookup& lookup) {
    PendingAppName found;
    found.done = true;
    try {
        try {
            found.name = lookup.displayName(indexes.appContainers, identifier);
            found.displayName = true;
        } catch (const std::exception&) {
            try {
                found.name = lookup.fallback(indexes.appContainers, identifier);
            } catch (const std::exception&) {
                found.name = identifier;
            }
        }
    } catch (...) {
        std::unique_lock lock(indexes.appNamesLock);
        indexes.appNamesPending.erase(key);
        indexes.appNameDone.notify_all();
        throw;
    }
    return found;
}

// Ahead of the walk: the name, looked up as the walk would look it up, when
// that logs nothing. A look-up that logs keeps its outcome and lines for the
// walk, which logs them in walk order, and its files are left to the walk
// until then. An app is looked up by one thread at a time; the others wait
// for its outcome.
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
    auto remember = [&indexes, &key](const std::string& name) {
        last.scope = ClassifyingAhead::scope();
        last.indexes = &indexes;
        last.identifier = key;
        last.name = name;
        return name;
    };
    {
        std::shared_lock lock(indexes.appNamesLock);
        if (const std::string* held = heldName(indexes, key)) return remember(*held);
    }
    std::unique_lock lock(indexes.appNamesLock);
    Known known = waitOrClaim(indexes, lock, key);
    if (known.name) return remember(*known.name);
    if (known.pending) {
        ClassifyingAhead::leaveToWalk();
        return identifier;
    }
    lock.unlock();
    PendingAppName found;
    {
        foundation::LogHold hold;
        found = lookUpClaimed(indexes, key, identifier, lookup);
        found.lines = hold.lines();
    }
    lock.lock();
    if (found.lines.empty()) return remember(publish(indexes, key, std::move(found.name), found.displayName));
    indexes.appNamesPending[key] = std::move(found);
    indexes.appNameDone.notify_all();
    ClassifyingAhead::leaveToWalk();
    return identifier;
}

// The name of a container, looked up the lookup's way once per scan.
std::string resolveName(ScanIndexes& indexes, const std::string& identifier, const NameLookup& lookup) {
    if (lookup.nowhere(indexes.appContainers, identifier)) return identifier;
    std::string key = std::string(lookup.keyPrefix) + identifier;
    if (ClassifyingAhead::active()) return resolveAhead(indexes, key, identifier, lookup);
    {
        // Readers classifying ahead may be storing names meanwhile.
        std::shared_lock lock(indexes.appNamesLock);
        if (const std::string* held = heldName(indexes, key)) return *held;
    }
    std::unique_lock lock(indexes.appNamesLock);
    Known known = waitOrClaim(indexes, lock, key);
    if (known.name) return *known.name;
    if (known.pending) {
        // Looked up ahead: its lines are logged now, where the walk would
        // have logged them looking the name up itself.
        std::vector<std::string> lines = std::move(known.pending->lines);
        std::string name = publish(indexes, key, std::move(known.pending->name), known.pending->displayName);
        lock.unlock();
        for (const auto& line : lines)
            foundation::logLine(line);
        return name;
    }
    lock.unlock();
    PendingAppName found = lookUpClaimed(indexes, key, identifier, lookup);
    lock.lock();
    return publish(indexes, key, std::move(found.name), found.displayName);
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

namespace {

// Threads that read the containers' files at once while the indexes are
// built: over a network mount each read waits for round trips.
constexpr unsigned kContainerReaders = 8;

// Reads something of each entry, on several threads at once, and hands the
// results to use on this thread in the entries' order. The lines a read
// logs are logged just before its result is used, so they come out as if
// the entries had been read one after another.
template <class Result>
void readEach(const std::vector<std::string>& entries, const std::function<Result(const std::string&)>& read,
              const std::function<void(const std::string&, Result&)>& use) {
    struct Read {
        Result result;
        std::vector<std::string> lines;
    };
    dispatch::applyOrdered<Read>(
        entries.size(), kContainerReaders, 4 * kContainerReaders,
        [&](size_t item, unsigned) {
            foundation::LogHold hold;
            Result result = read(entries[item]);
            return Read{std::move(result), hold.lines()};
        },
        [&](size_t item, Read&& done) {
            for (const auto& line : done.lines)
                foundation::logLine(line);
            use(entries[item], done.result);
        });
}

} // namespace

void loadAppContainers(ScanIndexes& indexes) {
    AppContainers& containers = indexes.appContainers;
    containers = AppContainers();
    // The entries of a folder of containers, kept: a folder that does not
    // exist holds nothing, one that could not be listed is left unknown.
    auto list = [](std::string_view folder, ContainerFolder& kept) {
        int error = 0;
        std::vector<std::string> names = foundation::contentsOfDirectory(folder, &error);
        if (error == 0)
            kept.names.emplace(names.begin(), names.end());
        else if (error == ENOENT || error == ENOTDIR)
            kept.names.emplace();
        return names;
    };
    list(kBundleLocations[0], containers.bundleLocations[0]);
    // Bundle identifier -> the container of the bundle that has it.
    std::unordered_map<std::string, AppContainers::Bundle> bundles;
    using Identifier = std::optional<std::string>;
    auto addBundles = [&](std::string_view folder, ContainerFolder& kept, bool systemLayout) {
        readEach<Identifier>(
            list(folder, kept),
            [&](const std::string& id) -> Identifier {
                auto bundle = onlyBundle(std::string(folder) + id);
                if (!bundle) return std::nullopt;
                return identifierIn(*bundle + "/Info.plist", "CFBundleIdentifier");
            },
            [&](const std::string& id, Identifier& identifier) {
                if (identifier)
                    bundles.emplace(std::move(*identifier),
                                    AppContainers::Bundle{id, systemLayout, std::nullopt});
            });
    };
    addBundles(kBundleLocations[1], containers.bundleLocations[1], false);
    addBundles(kSystemBundlePrefix, containers.systemBundles, true);
    // The system's own apps: named by their display name, else their bundle
    // name, else their folder's name.
    std::vector<std::string> systemApps = foundation::contentsOfDirectory(kSystemApps);
    std::erase_if(systemApps, [](const std::string& entry) { return !hasAppExtension(entry); });
    // Identifier and name.
    using SystemApp = std::optional<std::pair<std::string, std::string>>;
    readEach<SystemApp>(
        systemApps,
        [](const std::string& entry) -> SystemApp {
            try {
                auto info = foundation::PropertyList::fromFile(kSystemApps + entry + "/Info.plist");
                auto identifier = stringForKey(info, "CFBundleIdentifier");
                if (!identifier) return std::nullopt;
                auto name = stringForKey(info, "CFBundleDisplayName");
                if (!name) name = stringForKey(info, "CFBundleName");
                if (!name) name = entry.substr(0, entry.size() - 4);
                return std::pair(std::move(*identifier), std::move(*name));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [&](const std::string& entry, SystemApp& app) {
            if (app)
                bundles.emplace(std::move(app->first),
                                AppContainers::Bundle{entry, false, std::move(app->second)});
        });
    if (bundles.empty()) return;
    readEach<Identifier>(
        foundation::contentsOfDirectory(kDataContainers),
        [](const std::string& id) {
            return identifierIn(kDataContainers + id + kContainerMetadata, "MCMMetadataIdentifier");
        },
        [&](const std::string& id, Identifier& identifier) {
            if (!identifier) return;
            if (auto it = bundles.find(*identifier); it != bundles.end())
                containers.dataToBundle.emplace(id, it->second);
        });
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
