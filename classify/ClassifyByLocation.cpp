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

constexpr std::string_view kVarRoot = "/private/var/";

// The rules' prefixes in the order they are tried, each with its rule: first
// those not under /private/var/, then those under it, each kept as the text
// after that part. A path lies on one side or the other and is compared with
// that side's prefixes only, in their order (a prefix of the one side never
// matches a path of the other), each first by two characters: one near the
// start, and the last but the closing "/" (many prefixes share their start).
struct Prefix {
    const LocationRule* rule;
    std::string_view text; // the whole prefix
    std::string_view tail; // what the path (after /private/var/, if under it) must begin with
};

// (Indexed loops: GCC 12 cannot evaluate a range loop over these arrays in
// a constant expression.)
constexpr size_t prefixCount(bool underVarRoot) {
    size_t n = 0;
    for (size_t r = 0; r < std::size(kRules); ++r)
        for (size_t i = 0; i < kRules[r].prefixes.size() && !kRules[r].prefixes[i].empty(); ++i)
            if (kRules[r].prefixes[i].starts_with(kVarRoot) == underVarRoot) ++n;
    return n;
}

constexpr size_t kOutsideCount = prefixCount(false);
constexpr size_t kPrefixCount = kOutsideCount + prefixCount(true);

constexpr std::array<Prefix, kPrefixCount> makePrefixes() {
    std::array<Prefix, kPrefixCount> prefixes{};
    size_t n = 0;
    for (bool under : {false, true}) {
        for (size_t r = 0; r < std::size(kRules); ++r) {
            for (size_t i = 0; i < kRules[r].prefixes.size() && !kRules[r].prefixes[i].empty(); ++i) {
                std::string_view prefix = kRules[r].prefixes[i];
                if (prefix.starts_with(kVarRoot) != under) continue;
                prefixes[n++] = {&kRules[r], prefix, under ? prefix.substr(kVarRoot.size()) : prefix};
            }
        }
    }
    return prefixes;
}

constexpr std::array<Prefix, kPrefixCount> kPrefixes = makePrefixes();

// The character compared first: every prefix outside begins with "/".
constexpr size_t kFirstOutside = 1, kFirstUnder = 0;

static_assert([] {
    for (size_t i = 0; i < kPrefixes.size(); ++i) {
        const Prefix& p = kPrefixes[i];
        bool outside = i < kOutsideCount;
        if (p.tail.size() < 2 || p.tail.size() <= (outside ? kFirstOutside : kFirstUnder)) return false;
        if (outside && kVarRoot.starts_with(p.text)) return false; // it would match paths under it
    }
    return true;
}());

} // namespace

CategoryPath classifyByLocation(const std::string& path) {
    const bool underVarRoot = path.starts_with(kVarRoot);
    const std::string_view subject =
        underVarRoot ? std::string_view(path).substr(kVarRoot.size()) : std::string_view(path);
    const size_t first = underVarRoot ? kFirstUnder : kFirstOutside;
    const Prefix* begin = kPrefixes.data() + (underVarRoot ? kOutsideCount : 0);
    const Prefix* end = underVarRoot ? kPrefixes.data() + kPrefixes.size() : kPrefixes.data() + kOutsideCount;
    for (const Prefix* p = begin; p != end; ++p) {
        size_t last = p->tail.size() - 2;
        if (subject.size() < p->tail.size() || subject[first] != p->tail[first] ||
            subject[last] != p->tail[last] || !subject.starts_with(p->tail))
            continue;
        const LocationRule& rule = *p->rule;
        std::string_view text(path);
        if (rule.cut == Cut::AfterPrefix)
            text.remove_prefix(p->text.size());
        else if (rule.cut == Cut::AfterVarRoot)
            text.remove_prefix(kVarRoot.size());
        std::string category;
        category.reserve(rule.category.size() + 1 + rule.below.size() + text.size());
        category.append(rule.category);
        if (rule.cut != Cut::WholePath) category.append("/").append(rule.below);
        category.append(text);
        return category;
    }
    return std::nullopt;
}
