// JSON string text: escaping, shared by the formats that write JSON.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/foundation/PathText.h"

// True when none of the eight bytes needs a look: no control character, no
// byte of 0x80 or above, no quote and no backslash.
inline bool plainJsonWord(uint64_t w) {
    constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
    auto anyZero = [](uint64_t v) { return (v - k01) & ~v & k80; };
    uint64_t below20 = (w - k01 * 0x20) & ~w & k80;
    return ((w & k80) | below20 | anyZero(w ^ (k01 * '"')) | anyZero(w ^ (k01 * '\\'))) == 0;
}

inline bool plainJsonByte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The most bytes escapeJson writes for n bytes (a control character becomes
// six).
constexpr size_t escapedJsonBound(size_t n) {
    return 6 * n;
}

// Writes the JSON string body of s (no quotes) at p and returns its end:
// valid UTF-8, each byte that starts no valid sequence replaced by U+FFFD,
// quote, backslash and control characters escaped. Escaping a + "/" + b
// gives escaped a, "/", escaped b: no sequence reaches over an ASCII byte,
// which lets a directory's path be escaped once for all of its files.
inline char* escapeJson(char* p, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t run = i;
        for (uint64_t w; run + 8 <= s.size(); run += 8) {
            std::memcpy(&w, s.data() + run, 8);
            if (!plainJsonWord(w)) break;
        }
        while (run < s.size() && plainJsonByte(static_cast<unsigned char>(s[run])))
            ++run;
        if (run > i) {
            std::memcpy(p, s.data() + i, run - i);
            p += run - i;
            i = run;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            std::memcpy(p, "\xEF\xBF\xBD", 3);
            p += 3;
            ++i;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            std::memcpy(p, "\\u00", 4);
            p[4] = hex[c >> 4];
            p[5] = hex[c & 15];
            p += 6;
        } else {
            std::memcpy(p, s.data() + i, n);
            p += n;
        }
        i += n;
    }
    return p;
}

// Appends s as a JSON string, quotes included.
inline void appendJsonString(std::string& out, std::string_view s) {
    size_t at = out.size();
    out.resize(at + escapedJsonBound(s.size()) + 2);
    char* p = out.data() + at;
    *p++ = '"';
    p = escapeJson(p, s);
    *p++ = '"';
    out.resize(static_cast<size_t>(p - out.data()));
}
