// Path and name text: splitting at "/", path components, UTF-8 checks and
// repair, and the separator rule for joining.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every piece between separators, empty pieces kept ("a//b" gives a, "", b).
std::vector<std::string_view> splitPieces(std::string_view text, char separator);

// The last component: "/a/b" gives "b", "/a/b/" gives "b", "/" gives "/".
std::string_view lastPathComponent(std::string_view path);
// The path without its last component: "/a/b" gives "/a", "/a" gives "/",
// "/a/b/" gives "/a", "a" gives "".
std::string_view deletingLastPathComponent(std::string_view path);

// Appends "/" unless the text already ends with one (an empty text gets "/").
inline void appendSlash(std::string& path) {
    if (path.empty() || path.back() != '/') path += '/';
}

// Length of the valid UTF-8 sequence that starts at text[i], or 0 when none
// does (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t utf8SequenceLength(std::string_view text, size_t i);
bool isUtf8(std::string_view text);
bool isAscii(std::string_view text);
// The text with every byte that starts no valid sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);
// The path as a shell reads it back byte for byte: $'...' with \\, \' and
// every byte outside printable ASCII written as \xNN.
std::string shellQuoted(std::string_view bytes);
