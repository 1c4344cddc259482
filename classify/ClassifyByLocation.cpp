#include "classify/ClassifyByLocation.h"

#include <array>
#include <string_view>

#include "model/CategoryNames.h"

namespace {

// What replaces "%@" in a rule's format.
enum class Cut {
    WholePath,    // the whole path, beginning with "/"
    AfterPrefix,  // the rest after the matched prefix
    AfterVarRoot, // the rest after "/private/var/" (13 characters)
};

// The format's text before "%@": the category, then (unless the whole path
// follows, which begins with "/") "/" and the text below it.
struct LocationRule {
    std::array<std::string_view, 8> prefixes; // unused slots are empty
    std::string_view category;
    Cut cut;
    std::string_view below = {}; // ends with "/" when not empty
};

// Tried in order; the first rule with a matching prefix decides. Nested
// prefixes (Caches, SMS, Logs) come before the enclosing Library rule.
constexpr LocationRule kRules[] = {
    {{"/bin/", "/boot/", "/lib/", "/sbin/", "/System/", "/usr/", "/Library/", "/private/var/stash/"},
     "Operating System",
     Cut::WholePath},
    {{"/private/var/mobile/Library/Caches/", "/private/var/tmp/"}, category::kTemporaryData, Cut::WholePath},
    {{"/private/var/mobile/Library/SMS/"}, "Messages", Cut::AfterPrefix},
    {{"/Developer/"}, "Developer Partition", Cut::AfterPrefix},
    {{"/private/var/lib/", "/private/var/cache/apt/"}, "Cydia Data", Cut::AfterVarRoot},
    {{"/private/var/logs/", "/private/var/mobile/Library/Logs/"}, category::kLogs, Cut::AfterVarRoot},
    {{"/private/var/mobile/Library/"}, "User Library", Cut::AfterPrefix},
    {{"/private/var/mobile/Media/Books/"}, "Books", Cut::AfterPrefix},
    {{"/private/var/mobile/Media/DCIM/"}, category::kPhotos, Cut::AfterPrefix},
    {{"/private/var/mobile/Media/Downloads/"}, "Downloads", Cut::AfterPrefix},
    {{"/private/var/mobile/Media/PhotoData/"}, category::kPhotos, Cut::AfterPrefix, "Meta Data/"},
    {{"/private/var/mobile/Media/PhotoStreamsData/"}, category::kPhotos, Cut::AfterPrefix, "Streams/"},
    {{"/private/var/mobile/Media/ROMs/"}, category::kROMs, Cut::AfterPrefix},
    {{"/private/var/mobile/Media/Recordings/"}, "Recordings", Cut::AfterPrefix},
    {{"/private/var/mobile/Media/iTunes_Control/"}, "iTunes", Cut::AfterPrefix},
};

constexpr size_t kVarRootLength = std::string_view("/private/var/").size();

} // namespace

CategoryPath classifyByLocation(const std::string& path) {
    // Most prefixes lie under /private/var/: that part is compared once.
    constexpr std::string_view kVarRoot = "/private/var/";
    const bool underVarRoot = path.starts_with(kVarRoot);
    const std::string_view rest =
        underVarRoot ? std::string_view(path).substr(kVarRoot.size()) : std::string_view();
    for (const LocationRule& rule : kRules) {
        for (std::string_view prefix : rule.prefixes) {
            if (prefix.empty()) break;
            if (prefix.starts_with(kVarRoot)) {
                if (!underVarRoot || !rest.starts_with(prefix.substr(kVarRoot.size()))) continue;
            } else if (!path.starts_with(prefix)) {
                continue;
            }
            std::string_view text(path);
            if (rule.cut == Cut::AfterPrefix)
                text.remove_prefix(prefix.size());
            else if (rule.cut == Cut::AfterVarRoot)
                text.remove_prefix(kVarRootLength);
            std::string category;
            category.reserve(rule.category.size() + 1 + rule.below.size() + text.size());
            category.append(rule.category);
            if (rule.cut != Cut::WholePath) category.append("/").append(rule.below);
            category.append(text);
            return category;
        }
    }
    return std::nullopt;
}
