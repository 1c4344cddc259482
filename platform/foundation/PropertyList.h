// Property lists in XML and binary form (libplist), read by device path.
#pragma once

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

// An owned, parsed property list.
class PropertyList {
public:
    // Nothing when the data is no property list in XML or binary form.
    static std::optional<PropertyList> fromData(std::string_view data);
    // Nothing when the file is missing, unreadable or does not parse.
    static std::optional<PropertyList> fromFile(std::string_view devicePath);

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
