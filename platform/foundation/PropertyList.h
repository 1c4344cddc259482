// Property lists in XML and binary form (libplist), read by device path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace foundation {

// A node of a parsed property list; valid while its PropertyList lives.
class PropertyListValue {
public:
    explicit PropertyListValue(void* node) : node_(node) {}

    bool isDictionary() const;
    bool isString() const;
    // The entry for a key, or nothing when the dictionary has none. Throws
    // std::invalid_argument when this value is not a dictionary.
    std::optional<PropertyListValue> objectForKey(std::string_view key) const;
    // The text of a string value; nothing for any other kind.
    std::optional<std::string> stringValue() const;

private:
    void* node_;
};

// Bounds on what is handed to libplist, whose parser and free recurse per
// level and copy every shared reference of a binary list.
constexpr size_t kMaxPropertyListBytes = size_t{16} << 20;
constexpr size_t kMaxPropertyListDepth = 256;
// Objects and payload bytes of a binary list once each shared reference is
// counted as the copy libplist makes of it.
constexpr uint64_t kMaxPropertyListObjects = uint64_t{1} << 20;
constexpr uint64_t kMaxPropertyListPayload = uint64_t{64} << 20;

// Why the data must not be parsed (too large, too deep, expanding beyond the
// bounds, a binary list whose structure is broken or cyclic), or nothing when
// it may be. Neither recursive nor allocating more than the list's object
// count; data that is no property list at all passes, for libplist to reject.
std::optional<std::string> propertyListRefusal(std::string_view data);

// An owned, parsed property list.
class PropertyList {
public:
    // Nothing when the data is no property list in XML or binary form, or is
    // refused by propertyListRefusal (logged, naming origin when given).
    static std::optional<PropertyList> fromData(std::string_view data, std::string_view origin = {});
    // Nothing when the file is missing, not a regular file, unreadable,
    // refused or does not parse. With problem given, a file that is there
    // but not read is logged once and problem receives why.
    static std::optional<PropertyList> fromFile(std::string_view devicePath, std::string* problem = nullptr);

    PropertyListValue root() const { return PropertyListValue(root_.get()); }

    // Serialised forms, for writing fixtures.
    std::string xml() const;
    std::string binary() const;
    // Takes ownership of a libplist node (plist_t).
    explicit PropertyList(void* plistNode);

private:
    struct Free {
        void operator()(void* node) const;
    };
    std::shared_ptr<void> root_;
};

} // namespace foundation
