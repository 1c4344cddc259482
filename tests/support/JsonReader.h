// A small strict JSON reader for checking the program's JSON document: objects,
// arrays, strings (with \uXXXX escapes, surrogate pairs included), integers,
// true, false and null. Anything else, or trailing text, is an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/PathText.h"

struct Json {
    enum class Type { Null, Bool, Integer, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    int64_t integer = 0;
    std::string string;
    std::vector<Json> array;
    std::vector<std::pair<std::string, Json>> members; // in document order

    bool has(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return true;
        return false;
    }
    const Json& operator[](const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return m.second;
        throw std::runtime_error("no member " + key);
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto& m : members)
            k.push_back(m.first);
        return k;
    }
};

class JsonReader {
public:
    static Json parse(std::string_view text) {
        JsonReader r(text);
        r.space();
        Json v = r.value(0);
        r.space();
        if (r.pos_ != text.size()) r.fail("trailing text");
        return v;
    }

private:
    explicit JsonReader(std::string_view t) : text_(t) {}
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
    }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    void space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
    }
    void literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) fail("bad literal");
        pos_ += word.size();
    }
    Json value(int depth) {
        if (depth > 2000) fail("too deep");
        Json v;
        char c = peek();
        if (c == '{') {
            v.type = Json::Type::Object;
            ++pos_;
            space();
            if (peek() == '}') {
                ++pos_;
                return v;
            }
            for (;;) {
                space();
                std::string key = str();
                space();
                expect(':');
                space();
                v.members.emplace_back(std::move(key), value(depth + 1));
                space();
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = Json::Type::Array;
            ++pos_;
            space();
            if (peek() == ']') {
                ++pos_;
                return v;
            }
            for (;;) {
                space();
                v.array.push_back(value(depth + 1));
                space();
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = Json::Type::String;
            v.string = str();
            return v;
        }
        if (c == 't' || c == 'f') {
            v.type = Json::Type::Bool;
            v.boolean = c == 't';
            literal(c == 't' ? "true" : "false");
            return v;
        }
        if (c == 'n') {
            literal("null");
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = Json::Type::Integer;
            bool negative = c == '-';
            if (negative) ++pos_;
            if (!(peek() >= '0' && peek() <= '9')) fail("bad number");
            if (peek() == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9')
                fail("leading zero");
            uint64_t n = 0;
            while (peek() >= '0' && peek() <= '9')
                n = n * 10 + static_cast<uint64_t>(peek() - '0'), ++pos_;
            if (peek() == '.' || peek() == 'e' || peek() == 'E') fail("not an integer");
            v.integer = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
            return v;
        }
        fail("unexpected character");
    }
    static void putUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    uint32_t hex4() {
        if (pos_ + 4 > text_.size()) fail("short \\u escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= static_cast<uint32_t>(h - 'A' + 10);
            else
                fail("bad hex digit");
        }
        return v;
    }
    std::string str() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("raw control character in string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            char e = text_[pos_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00) {
                    literal("\\u");
                    uint32_t low = hex4();
                    if (low < 0xDC00 || low >= 0xE000) fail("bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    fail("lone low surrogate");
                }
                putUtf8(out, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates, at
// most U+10FFFF).
inline bool isValidUtf8(std::string_view s) {
    return isUtf8(s);
}

// The leaves of a JSON tree written by the program: filename -> size.
inline std::map<std::string, int64_t> leavesOf(const Json& root) {
    std::map<std::string, int64_t> out;
    std::vector<const Json*> stack{&root};
    while (!stack.empty()) {
        const Json* j = stack.back();
        stack.pop_back();
        if (j->has("filename")) out[(*j)["filename"].string] = (*j)["size"].integer;
        if (j->has("children"))
            for (const auto& c : (*j)["children"].array)
                stack.push_back(&c);
    }
    return out;
}

// The program's JSON document without its header ("diskpie":{...}, the
// root's first member, holding no object of its own): what two scans of one
// tree have alike.
inline std::string withoutScanHeader(std::string_view json) {
    std::string_view start = "{\"diskpie\":{";
    if (!json.starts_with(start)) return std::string(json);
    size_t end = json.find("},", start.size());
    if (end == std::string_view::npos) return std::string(json);
    return "{" + std::string(json.substr(end + 2));
}
