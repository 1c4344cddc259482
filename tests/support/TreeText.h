// A scan's JSON document as text to compare trees by: what two scans of
// the same device hold alike, whatever order or creation index they gave.
#pragma once

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/JsonReader.h"

// A node as text, its children sorted by name and its size summed from the
// children kept: leaves whose filename starts with an entry of `skip` are
// left out. The document's own sizes must add up. The index (creation order) is left out:
// nodes that stay keep theirs.
inline std::optional<std::string> canonical(const Json& node, const std::set<std::string>& skip,
                                            uint64_t* size) {
    std::string name = node["name"].string;
    if (!node.has("children")) {
        std::string file = node.has("filename") ? node["filename"].string : "";
        for (const auto& prefix : skip)
            if (file.starts_with(prefix)) return std::nullopt;
        *size = uint64_t(node["size"].integer);
        return name + " " + std::to_string(*size) + " " + file;
    }
    std::vector<std::string> children;
    uint64_t sum = 0, documented = 0;
    for (const Json& child : node["children"].array) {
        documented += uint64_t(child["size"].integer);
        uint64_t s = 0;
        if (auto text = canonical(child, skip, &s)) {
            children.push_back(*text);
            sum += s;
        }
    }
    if (!node.has("filename")) {
        EXPECT_EQ(uint64_t(node["size"].integer), documented) << name;
    }
    if (children.empty() && !node["children"].array.empty()) return std::nullopt;
    std::sort(children.begin(), children.end());
    *size = sum;
    std::string out = name + " " + std::to_string(sum) + " {";
    for (const auto& c : children)
        out += "\n" + c;
    return out + "}";
}

inline std::string canonicalTree(const std::string& document, const std::set<std::string>& skip = {}) {
    uint64_t size = 0;
    return canonical(JsonReader::parse(document), skip, &size).value_or("");
}
