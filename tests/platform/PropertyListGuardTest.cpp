// The checks made before a property list reaches libplist: size, nesting and
// the expansion of shared references in binary lists.
#include <gtest/gtest.h>

#include <optional>
#include <plist/plist.h>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace {

using foundation::PropertyList;
using foundation::propertyListRefusal;

std::string bigEndian(uint64_t v, size_t width) {
    std::string s(width, '\0');
    for (size_t k = width; k-- > 0; v >>= 8)
        s[k] = static_cast<char>(v & 0xFF);
    return s;
}

// A binary list of the given objects (raw encodings), object 0 on top,
// references of refSize bytes.
std::string binaryList(const std::vector<std::string>& objects, size_t refSize) {
    std::string out = "bplist00";
    std::vector<size_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    size_t table = out.size();
    for (size_t at : offsets)
        out += bigEndian(at, 4);
    out += std::string(6, '\0') + static_cast<char>(4) + static_cast<char>(refSize);
    return out + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

// An array of the given references.
std::string array(const std::vector<uint64_t>& refs, size_t refSize) {
    std::string o;
    if (refs.size() < 15)
        o += static_cast<char>(0xA0 | refs.size());
    else
        o += std::string("\xAF\x13") + bigEndian(refs.size(), 8);
    for (uint64_t r : refs)
        o += bigEndian(r, refSize);
    return o;
}

// n arrays, each holding `fanOut` references to the next; the last is empty.
std::string sharedChain(size_t n, size_t fanOut) {
    std::vector<std::string> objects;
    for (size_t i = 0; i + 1 < n; ++i)
        objects.push_back(array(std::vector<uint64_t>(fanOut, i + 1), 4));
    objects.push_back(array({}, 4));
    return binaryList(objects, 4);
}

std::string nestedXml(size_t depth, const std::string& inner = "") {
    std::string s = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    for (size_t i = 0; i < depth; ++i)
        s += "<array>";
    s += inner;
    for (size_t i = 0; i < depth; ++i)
        s += "</array>";
    return s + "</plist>";
}

std::string libplistForm(bool binary) {
    plist_t d = plist_new_dict();
    plist_t list = plist_new_array();
    for (int i = 0; i < 3; ++i)
        plist_array_append_item(list, plist_new_string("same text"));
    plist_dict_set_item(d, "Ringtones", list);
    plist_dict_set_item(d, "Data", plist_new_data("\x01\x02", 2));
    PropertyList owned(d);
    return binary ? owned.binary() : owned.xml();
}

TEST(PropertyListGuard, RefusesWhatLibplistCannotBearAndPassesRealLists) {
    const std::string megabyteData = "\x4F\x12" + bigEndian(1u << 20, 4) + std::string(1u << 20, 'd');
    std::vector<uint64_t> hundredRefs(100, 1);
    struct Case {
        const char* name;
        std::string data;
        const char* refusal; // a piece of the reason, or null when it must parse
    } cases[] = {
        {"libplist's XML", libplistForm(false), nullptr},
        {"libplist's binary", libplistForm(true), nullptr},
        {"XML at the depth bound", nestedXml(foundation::kMaxPropertyListDepth - 1), nullptr},
        {"XML one level too deep", nestedXml(foundation::kMaxPropertyListDepth), "nested deeper than"},
        {"XML 200,000 deep", nestedXml(200000), "nested deeper than"},
        {"XML comment without tags", nestedXml(3, "<!-- a > b -->"), nullptr},
        {"closing tags hidden in a comment", nestedXml(3, "<!-- </array></array> -->"), "malformed"},
        {"tag inside an attribute value", "<plist a=\"<array>\"></plist>", "malformed"},
        {"mismatched closing tag", "<plist><array></dict></plist>", "malformed"},
        {"unterminated tag", "<plist><array", "malformed"},
        {"binary chain 100,000 deep",
         [] {
             std::vector<std::string> objects;
             for (size_t i = 0; i + 1 < 100000; ++i)
                 objects.push_back(array({i + 1}, 4));
             objects.push_back(array({}, 4));
             return binaryList(objects, 4);
         }(),
         "nested deeper than"},
        {"40 arrays of two shared references", sharedChain(40, 2), "expands to more than"},
        {"expanding just past the object bound", sharedChain(21, 2), "expands to more than"},
        {"a little sharing", sharedChain(10, 2), nullptr},
        {"a megabyte shared a hundred times", binaryList({array(hundredRefs, 1), megabyteData}, 1), "bytes"},
        {"an array holding itself", binaryList({array({0}, 1)}, 1), "refers to itself"},
        {"a reference past the objects", binaryList({array({5}, 1)}, 1), "broken object"},
        {"a count past the end", binaryList({"\xAF\x13" + bigEndian(uint64_t{1} << 40, 8)}, 1),
         "broken object"},
        {"a trailer naming too many objects",
         "bplist00" + std::string(6, '\0') + "\x01\x01" + bigEndian(1000, 8) + bigEndian(0, 8) +
             bigEndian(8, 8),
         "broken trailer"},
        {"larger than the size bound", std::string(foundation::kMaxPropertyListBytes + 1, ' '),
         "larger than"},
        {"no property list at all", "\x01garbage", nullptr},
        // libplist keeps a NUL inside a string and aborts when it is read.
        {"XML string with a NUL byte", nestedXml(1, std::string("<string>a\0b</string>", 20)), "NUL"},
        {"XML key with a NUL byte", std::string("<plist><dict><key>\0</key><true/></dict></plist>", 45),
         "NUL"},
        {"XML string with &#0;", nestedXml(1, "<string>a&#0;b</string>"), "NUL"},
        {"XML string with &#x0000;", nestedXml(1, "<string>&#x0000;</string>"), "NUL"},
        {"XML string with &#10;", nestedXml(1, "<string>a&#10;b&#x0A;</string>"), nullptr},
        {"binary ASCII string with a NUL",
         binaryList({array({1}, 1), std::string("\x53"
                                                "a\0b",
                                                4)},
                    1),
         "NUL"},
        {"binary UTF-16 string with a NUL", binaryList({array({1}, 1), std::string("\x62\0a\0\0", 5)}, 1),
         "NUL"},
        {"binary data with a zero byte", binaryList({array({1}, 1), std::string("\x42\0\0", 3)}, 1), nullptr},
    };
    for (const auto& c : cases) {
        auto refusal = propertyListRefusal(c.data);
        if (!c.refusal) {
            EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
        } else {
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
            EXPECT_FALSE(PropertyList::fromData(c.data)) << c.name;
        }
    }
    // What passes still parses as before.
    for (bool binary : {false, true}) {
        auto list = PropertyList::fromData(libplistForm(binary));
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->root().objectForKey("Ringtones"));
    }
}

// Parses the data as the guard's caller does and reads every key and string
// of the list, as the classifiers would.
void readEveryString(const std::string& data) {
    plist_t root = nullptr;
    auto length = static_cast<uint32_t>(data.size());
    if (plist_is_binary(data.data(), length))
        plist_from_bin(data.data(), length, &root);
    else
        plist_from_xml(data.data(), length, &root);
    if (!root) return;
    std::vector<plist_t> pending{root};
    while (!pending.empty()) {
        plist_t node = pending.back();
        pending.pop_back();
        char* text = nullptr;
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            plist_get_string_val(node, &text);
            break;
        case PLIST_KEY:
            plist_get_key_val(node, &text);
            break;
        case PLIST_ARRAY:
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                pending.push_back(plist_array_get_item(node, i));
            break;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value) break;
                free(key);
                pending.push_back(value);
            }
            free(it);
            break;
        }
        default:
            break;
        }
        free(text);
    }
    plist_free(root);
}

// Random damage to real lists, and random bytes behind a binary header: the
// guard never fails, and whatever it passes libplist parses and frees within
// the bounds. Meant to run under the sanitizers.
TEST(PropertyListGuard, SurvivesDamagedLists) {
    std::mt19937 random(12345);
    std::vector<std::string> seeds = {libplistForm(false), libplistForm(true), sharedChain(12, 3),
                                      nestedXml(20, "<dict><key>k</key><string>v</string></dict>")};
    for (int round = 0; round < 4000; ++round) {
        std::string data = seeds[static_cast<size_t>(round) % seeds.size()];
        size_t edits = 1 + random() % 8;
        for (size_t e = 0; e < edits && !data.empty(); ++e) {
            size_t at = random() % data.size();
            switch (random() % 5) {
            case 0:
                data[at] = static_cast<char>(random());
                break;
            case 1:
                data.erase(at, 1 + random() % 4);
                break;
            case 2:
                data.insert(at, 1, "<>/!-[]?\"\xA2\x0F\x13\0"[random() % 14]);
                break;
            case 3:
                data.insert(at, random() % 2 ? "&#0;" : "&#x00;");
                break;
            default:
                data.insert(at, data.substr(at, random() % 32));
                break;
            }
        }
        if (!propertyListRefusal(data)) readEveryString(data);
    }
}

} // namespace
