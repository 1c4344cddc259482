#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "classify/Classifier.h"

// Canonical device path of a file -> name of the package that owns it. Kept
// compactly, as it lives through the whole walk: the paths in one text, an
// open-addressing table of ranges into it, and each package's name once
// (about 60 bytes an entry, against some 200 in a map of strings).
class PackageIndex {
public:
    PackageIndex() = default;
    PackageIndex(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

    // Sets the package that owns path; a later one replaces an earlier.
    void set(std::string_view path, std::string_view package);
    // The package that owns path, or null.
    const std::string* find(std::string_view path) const;
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Room for n entries in all.
    void reserve(size_t n);
    // Calls f(path, package) for every entry, in no fixed order.
    template <class F> void forEach(F&& f) const {
        for (const Slot& s : slots_)
            if (s.length != kEmpty)
                f(std::string_view(text_).substr(s.offset, s.length), packages_[s.package]);
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        uint32_t offset = 0, length = kEmpty, package = 0, hash = 0;
    };
    const Slot* slotOf(std::string_view path, uint32_t hash) const;
    void grow(size_t slots);

    std::string text_;
    std::vector<Slot> slots_; // a power of two of them, at most three quarters used
    size_t size_ = 0;
    std::vector<std::string> packages_;
    std::unordered_map<std::string, uint32_t> packageNumbers_;
    uint32_t lastPackage_ = UINT32_MAX; // the number set last
};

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
