// Readable names for parametrised cases. A test name may hold only letters,
// digits and underscores: every other character becomes an underscore.
#pragma once

#include <string>
#include <string_view>

inline std::string paramName(std::string_view text) {
    if (text.empty()) return "Empty";
    std::string name(text);
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return name;
}
