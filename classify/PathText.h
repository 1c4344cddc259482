// Small text helpers shared by the classifiers: splitting at "/" and the
// path-component rules the classifiers rely on.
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

bool isUtf8(std::string_view text);
bool isAscii(std::string_view text);
