#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "classify/Classifier.h"

// Canonical device path of a file -> name of the package that owns it.
using PackageIndex = std::unordered_map<std::string, std::string>;

// The folders of an index's paths (each path up to its last "/"), made with
// the index: a file in any other folder is no package's, which most files
// learn with one look-up per folder instead of one per file.
class PackageFolders {
public:
    void build(const PackageIndex& index);
    void clear();
    // False only when no path of the index lies directly in path's folder;
    // true as well when the set was not made from this index as it is now.
    bool mayHold(const PackageIndex& index, std::string_view path) const;

private:
    std::unordered_set<std::string> folders_;
    const PackageIndex* index_ = nullptr; // what it was made from, and that index's size then
    size_t entries_ = 0;
    uint64_t generation_ = 0; // tells one build from another for the threads' last answers
};

// How the file lists are read: one "dpkg -L" child for all packages (checked,
// falling back to one child per package where the check fails), or one child
// per package. Both build the same index.
enum class PackageListing { Batched, OneAtATime };

// Builds the scan's package index (resolved path -> owning package) from the
// package tool.
void buildPackageIndex(ScanIndexes& indexes, PackageListing listing = PackageListing::Batched);
// Files owned by a dpkg package: "Cydia Packages/<package><path>".
CategoryPath classifyPackageFile(ScanIndexes& indexes, const std::string& path);

// Reads "dpkg -l" output line by line: nothing until the header's "+++"
// rule, then the third space-separated piece of each 7-bit ASCII line.
class PackageListingParser {
public:
    std::optional<std::string> packageOf(std::string_view line);

private:
    bool pastHeader_ = false;
};

// Splits one "dpkg -L" output for `lists` packages (lists separated by empty
// lines; a missing last newline is added to output) into (list number, line)
// for every line naming an absolute path. False when the output does not
// hold exactly that many lists.
bool splitFileLists(std::string& output, size_t lists,
                    std::vector<std::pair<size_t, std::string_view>>& lines);
