#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <plist/plist.h>
#include <sys/stat.h>
#include <vector>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace foundation {

namespace {

const char* const kNulRefusal = "a string holds a NUL character";

// A character reference to NUL: "&#0;", "&#x00;" and the like.
bool hasNulReference(std::string_view s) {
    for (size_t at = s.find("&#"); at != std::string_view::npos; at = s.find("&#", at + 2)) {
        size_t j = at + 2;
        if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) ++j;
        size_t digits = j;
        while (j < s.size() && s[j] == '0')
            ++j;
        if (j > digits && j < s.size() && s[j] == ';') return true;
    }
    return false;
}

// The deepest element nesting of an XML document, by a scan that keeps a
// stack no deeper than the bound. Markup that libplist might lex otherwise
// ('<' inside a comment, CDATA section, declaration, processing instruction
// or attribute value; mismatched or unterminated tags) is refused, so what is
// counted here is what libplist would nest.
std::optional<std::string> xmlRefusal(std::string_view s) {
    constexpr auto npos = std::string_view::npos;
    std::vector<std::string_view> open;
    // Skips from 'from' past the terminator; '<' before it is refused.
    auto skipTo = [&](size_t from, std::string_view end, size_t& next) -> bool {
        size_t at = s.find(end, from);
        if (at == npos || s.substr(from, at - from).find('<') != npos) return false;
        next = at + end.size();
        return true;
    };
    const std::optional<std::string> malformed = std::string("malformed XML markup");
    // libplist keeps a string's NUL and then aborts when the string is read.
    if (s.find('\0') != npos || hasNulReference(s)) return kNulRefusal;
    for (size_t i = 0;;) {
        size_t lt = s.find('<', i);
        if (lt == npos) return std::nullopt;
        std::string_view rest = s.substr(lt);
        if (rest.starts_with("<!--")) {
            if (!skipTo(lt + 4, "-->", i)) return malformed;
        } else if (rest.starts_with("<![CDATA[")) {
            if (!skipTo(lt + 9, "]]>", i)) return malformed;
        } else if (rest.starts_with("<?")) {
            if (!skipTo(lt + 2, "?>", i)) return malformed;
        } else if (rest.starts_with("<!")) {
            // A declaration, with an internal subset in brackets.
            size_t j = lt + 2;
            int brackets = 0;
            for (; j < s.size() && !(s[j] == '>' && brackets == 0); ++j) {
                if (s[j] == '<') return malformed;
                if (s[j] == '[') ++brackets;
                if (s[j] == ']' && brackets > 0) --brackets;
            }
            if (j == s.size()) return malformed;
            i = j + 1;
        } else {
            bool closing = rest.starts_with("</");
            size_t nameStart = lt + (closing ? 2 : 1), j = nameStart;
            while (j < s.size() && s[j] != '>' && s[j] != '/' && s[j] != ' ' && s[j] != '\t' &&
                   s[j] != '\n' && s[j] != '\r' && s[j] != '<' && s[j] != '"' && s[j] != '\'')
                ++j;
            std::string_view name = s.substr(nameStart, j - nameStart);
            char quote = 0;
            for (; j < s.size() && (quote || s[j] != '>'); ++j) {
                if (s[j] == '<') return malformed;
                if (quote && s[j] == quote)
                    quote = 0;
                else if (!quote && (s[j] == '"' || s[j] == '\''))
                    quote = s[j];
            }
            if (j == s.size() || name.empty()) return malformed;
            bool empty = s[j - 1] == '/';
            i = j + 1;
            if (closing) {
                if (open.empty() || open.back() != name) return malformed;
                open.pop_back();
            } else if (!empty) {
                open.push_back(name);
                if (open.size() > kMaxPropertyListDepth)
                    return "nested deeper than " + std::to_string(kMaxPropertyListDepth) + " levels";
            }
        }
    }
}

// A binary list: header, objects, offset table, 32-byte trailer.
class BinaryList {
public:
    explicit BinaryList(std::string_view data) : d_(data) {}

    std::optional<std::string> refusal() {
        if (d_.size() < 8 + 32) return "truncated binary property list";
        size_t t = d_.size() - 32;
        offsetSize_ = byte(t + 6);
        refSize_ = byte(t + 7);
        uint64_t count = number(t + 8, 8), top = number(t + 16, 8), table = number(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || count == 0 ||
            top >= count || table < 8 || table > t || count > (t - table) / offsetSize_)
            return "binary property list with a broken trailer";
        if (count > kMaxPropertyListObjects) return tooMany();
        objects_ = count;
        table_ = static_cast<size_t>(table);
        return walk(top);
    }

private:
    struct Object {
        size_t refsAt = 0;     // where its references start
        uint64_t children = 0; // references (keys and values of a dictionary)
        uint64_t payload = 0;  // bytes of a string or data object
        bool nul = false;      // a string with a NUL character
    };
    struct Frame {
        uint64_t index;
        Object object;
        uint64_t next = 0;     // next reference to follow
        uint64_t expanded = 1; // objects, this one and its copied descendants
        uint64_t bytes = 0;
        size_t height = 1;
    };

    uint8_t byte(size_t at) const { return static_cast<uint8_t>(d_[at]); }
    uint64_t number(size_t at, size_t width) const {
        uint64_t v = 0;
        for (size_t k = 0; k < width; ++k)
            v = (v << 8) | byte(at + k);
        return v;
    }
    static std::string tooMany() {
        return "expands to more than " + std::to_string(kMaxPropertyListObjects) + " objects";
    }

    // The object at an index of the offset table; false when it lies outside
    // the data.
    bool object(uint64_t index, Object& o) const {
        uint64_t at = number(table_ + static_cast<size_t>(index) * offsetSize_, offsetSize_);
        if (at < 8 || at >= table_) return false;
        size_t p = static_cast<size_t>(at);
        uint8_t marker = byte(p++);
        unsigned type = marker >> 4;
        if (type != 0x4 && type != 0x5 && type != 0x6 && type != 0xA && type != 0xC && type != 0xD)
            return true;
        uint64_t n = marker & 0x0F;
        if (n == 0x0F) {
            if (p >= table_ || (byte(p) & 0xF0) != 0x10 || (byte(p) & 0x0F) > 3) return false;
            size_t width = size_t{1} << (byte(p) & 0x0F);
            if (p + 1 + width > table_) return false;
            n = number(p + 1, width);
            p += 1 + width;
        }
        uint64_t room = table_ - p;
        if (type == 0xA || type == 0xC || type == 0xD) {
            uint64_t refs = type == 0xD ? 2 : 1;
            if (n > room / refSize_ / refs) return false;
            o.refsAt = p;
            o.children = n * refs;
        } else {
            uint64_t bytes = type == 0x6 ? 2 : 1;
            if (n > room / bytes) return false;
            o.payload = n * bytes;
            for (uint64_t k = 0; type != 0x4 && k < n && !o.nul; ++k)
                o.nul = type == 0x5 ? byte(p + k) == 0 : (byte(p + 2 * k) | byte(p + 2 * k + 1)) == 0;
        }
        return true;
    }

    // Depth-first from the top object with an explicit stack: every shared
    // reference counts as the copy libplist makes of it.
    std::optional<std::string> walk(uint64_t top) {
        enum : uint8_t { kNew, kOpen, kDone };
        std::vector<uint8_t> state(objects_, kNew);
        std::vector<uint64_t> expanded(objects_), bytes(objects_);
        std::vector<uint32_t> height(objects_);
        std::vector<Frame> stack;
        bool nul = false;
        auto enter = [&](uint64_t index) -> bool {
            Frame f{index, {}};
            if (!object(index, f.object)) return false;
            nul = nul || f.object.nul;
            f.bytes = f.object.payload;
            state[index] = kOpen;
            stack.push_back(f);
            return true;
        };
        const std::optional<std::string> broken = std::string("binary property list with a broken object");
        const std::string tooDeep = "nested deeper than " + std::to_string(kMaxPropertyListDepth) + " levels";
        if (!enter(top)) return broken;
        while (!stack.empty()) {
            if (nul) return kNulRefusal;
            Frame& f = stack.back();
            if (f.next < f.object.children) {
                uint64_t child = number(f.object.refsAt + static_cast<size_t>(f.next++) * refSize_, refSize_);
                if (child >= objects_) return broken;
                if (state[child] == kOpen) return "binary property list refers to itself";
                if (state[child] == kNew) {
                    if (stack.size() >= kMaxPropertyListDepth) return tooDeep;
                    if (!enter(child)) return broken;
                    continue;
                }
                f.expanded += expanded[child];
                f.bytes += bytes[child];
                f.height = std::max<size_t>(f.height, height[child] + 1);
            } else {
                if (f.height > kMaxPropertyListDepth) return tooDeep;
                if (f.expanded > kMaxPropertyListObjects) return tooMany();
                if (f.bytes > kMaxPropertyListPayload)
                    return "expands to more than " + std::to_string(kMaxPropertyListPayload) + " bytes";
                state[f.index] = kDone;
                expanded[f.index] = f.expanded;
                bytes[f.index] = f.bytes;
                height[f.index] = static_cast<uint32_t>(f.height);
                Frame done = f;
                stack.pop_back();
                if (stack.empty()) break;
                Frame& parent = stack.back();
                parent.expanded += done.expanded;
                parent.bytes += done.bytes;
                parent.height = std::max(parent.height, done.height + 1);
            }
            // Sums stay below the bounds times the number of references of
            // one object, so they cannot overflow before they are checked.
            if (stack.back().expanded > kMaxPropertyListObjects) return tooMany();
        }
        return std::nullopt;
    }

    std::string_view d_;
    uint8_t offsetSize_ = 0, refSize_ = 0;
    uint64_t objects_ = 0;
    size_t table_ = 0;
};

} // namespace

std::optional<std::string> propertyListRefusal(std::string_view data) {
    if (data.size() > kMaxPropertyListBytes)
        return "larger than " + std::to_string(kMaxPropertyListBytes) + " bytes";
    if (data.size() >= 8 && plist_is_binary(data.data(), static_cast<uint32_t>(data.size())))
        return BinaryList(data).refusal();
    return xmlRefusal(data);
}

bool PropertyListValue::isDictionary() const {
    return node_ && plist_get_node_type(static_cast<plist_t>(node_)) == PLIST_DICT;
}

bool PropertyListValue::isString() const {
    return node_ && plist_get_node_type(static_cast<plist_t>(node_)) == PLIST_STRING;
}

std::optional<PropertyListValue> PropertyListValue::objectForKey(std::string_view key) const {
    if (!isDictionary())
        throw std::invalid_argument("objectForKey: sent to a property list value that is not a dictionary");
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

namespace {

// Checks the data, then parses it with libplist. Refusals are always logged;
// with problem given, every other failure too, and problem receives why.
std::optional<PropertyList> parse(std::string_view data, std::string_view origin, std::string* problem) {
    std::string_view name = origin.empty() ? std::string_view("(data)") : origin;
    auto fail = [&](const std::string& why) {
        if (problem) {
            NSLog("Property list %@ not read: %@", name, why);
            *problem = why;
        }
        return std::optional<PropertyList>();
    };
    if (data.empty()) return fail("it is empty");
    if (auto refusal = propertyListRefusal(data)) {
        if (!problem) NSLog("Property list %@ not read: %@", name, *refusal);
        return fail(*refusal);
    }
    plist_t node = nullptr;
    const char* bytes = data.data();
    auto length = static_cast<uint32_t>(data.size());
    if (plist_is_binary(bytes, length))
        plist_from_bin(bytes, length, &node);
    else
        plist_from_xml(bytes, length, &node);
    if (!node) return fail("it is no property list");
    return PropertyList(node);
}

} // namespace

std::optional<PropertyList> PropertyList::fromData(std::string_view data, std::string_view origin) {
    return parse(data, origin, nullptr);
}

std::optional<PropertyList> PropertyList::fromFile(std::string_view devicePath, std::string* problem) {
    auto data = contentsOfFile(devicePath, kMaxPropertyListBytes);
    if (!data) {
        // A missing or unreadable file is no refusal and is not logged.
        struct stat st;
        std::string why;
        // One status call: over a network mount each costs a round trip.
        if (statInRoot(devicePath, &st)) {
            if (!S_ISREG(st.st_mode))
                why = "not a regular file";
            else if (static_cast<uint64_t>(st.st_size) > kMaxPropertyListBytes)
                why = "larger than " + std::to_string(kMaxPropertyListBytes) + " bytes";
        }
        if (!why.empty()) {
            NSLog("Property list %@ not read: %@", devicePath, why);
            if (problem) *problem = why;
        }
        return std::nullopt;
    }
    return parse(*data, devicePath, problem);
}

namespace {
// Serialises with one of libplist's writers and frees its buffer.
template <class Write, class Free> std::string serialise(plist_t root, Write write, Free free) {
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
