// Canonical device paths for many paths that share directories, as a package's
// file list does: each directory is resolved once, a directory used for
// several paths is listed once and its paths are looked up among its entries,
// and a link costs one readlink.
// Gives what foundation::realpathInRoot gives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CanonicalPathCache {
public:
    // The canonical device path, or nothing with errno set.
    std::optional<std::string> resolve(std::string_view devicePath);

private:
    struct Resolved {
        std::optional<std::string> path;
        int error = 0;
    };
    // A canonical directory's entries, sorted by name; listed is false when
    // it could not be read (then each name costs a status call).
    struct Listing {
        bool listed = false;
        std::string names; // each followed by '\0'
        struct Entry {
            uint32_t offset;
            uint32_t length;
            unsigned char type; // DT_*
        };
        std::vector<Entry> entries;
        // The entry's type, -1 when there is no such entry.
        int typeOf(std::string_view name) const;
    };
    struct Directory {
        Resolved resolved;
        std::unique_ptr<Listing> listing; // made once the directory is used often
        unsigned lookups = 0;
    };

    Directory& directory(std::string_view devicePath);
    const Listing& listing(Directory& d);
    std::optional<std::string> followLink(const std::string& linkPath, const std::string& parent);

    std::unordered_map<std::string, Directory> directories_;
    std::string lookupKey_;
    std::string lastDevice_; // the device directory asked for last
    Directory* last_ = nullptr;
    int linkDepth_ = 0;
};
