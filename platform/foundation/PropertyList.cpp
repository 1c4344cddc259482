#include "platform/foundation/PropertyList.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <plist/plist.h>

#include "platform/foundation/FileManager.h"

namespace foundation {

bool PropertyListValue::isDictionary() const {
    return node_ && plist_get_node_type(static_cast<plist_t>(node_)) == PLIST_DICT;
}

bool PropertyListValue::isString() const {
    return node_ && plist_get_node_type(static_cast<plist_t>(node_)) == PLIST_STRING;
}

std::optional<PropertyListValue> PropertyListValue::objectForKey(std::string_view key) const {
    if (!isDictionary()) throw std::invalid_argument("objectForKey: sent to a property list value that is not a dictionary");
    plist_t item = plist_dict_get_item(static_cast<plist_t>(node_), std::string(key).c_str());
    if (!item) return std::nullopt;
    return PropertyListValue(item);
}

std::optional<std::string> PropertyListValue::stringValue() const {
    if (!isString()) return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(static_cast<plist_t>(node_), &text);
    if (!text) return std::nullopt;
    std::string out(text);
    free(text);
    return out;
}

void PropertyList::Free::operator()(void* node) const {
    if (node) plist_free(static_cast<plist_t>(node));
}

PropertyList::PropertyList(void* plistNode) : root_(plistNode, Free{}) {}

std::optional<PropertyList> PropertyList::fromData(std::string_view data) {
    if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t node = nullptr;
    const char* bytes = data.data();
    auto length = static_cast<uint32_t>(data.size());
    if (plist_is_binary(bytes, length))
        plist_from_bin(bytes, length, &node);
    else
        plist_from_xml(bytes, length, &node);
    if (!node) return std::nullopt;
    return PropertyList(node);
}

std::optional<PropertyList> PropertyList::fromFile(std::string_view devicePath) {
    auto data = contentsOfFile(devicePath);
    if (!data) return std::nullopt;
    return fromData(*data);
}

namespace {
// Serialises with one of libplist's writers and frees its buffer.
template <class Write, class Free>
std::string serialise(plist_t root, Write write, Free free) {
    char* out = nullptr;
    uint32_t length = 0;
    write(root, &out, &length);
    std::string s(out ? out : "", out ? length : 0);
    free(out);
    return s;
}
} // namespace

std::string PropertyList::xml() const {
    return serialise(static_cast<plist_t>(root_.get()), plist_to_xml, plist_to_xml_free);
}

std::string PropertyList::binary() const {
    return serialise(static_cast<plist_t>(root_.get()), plist_to_bin, plist_to_bin_free);
}

} // namespace foundation
