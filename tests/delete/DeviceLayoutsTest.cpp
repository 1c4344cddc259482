// The program on a whole device tree of each system version's layout: its
// apps, photos and packages land in their categories by their names, and a
// photo, an app and a package are deleted with everything that belongs to
// them and nothing else.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/DeviceLayouts.h"
#include "support/JsonReader.h"
#include "support/ParamName.h"
#include "support/RunProgram.h"
#include "support/TreeText.h"

namespace {

// filename -> category path (the names below the root joined by "/").
void categoriesOf(const Json& node, const std::string& path, std::map<std::string, std::string>& out) {
    if (node.has("filename")) out[node["filename"].string] = path;
    if (!node.has("children")) return;
    for (const auto& child : node["children"].array)
        categoriesOf(child, path.empty() ? child["name"].string : path + "/" + child["name"].string, out);
}

class DeviceLayouts : public ::testing::TestWithParam<DeviceLayout> {
protected:
    bool exists(const std::string& devicePath) const {
        struct stat st;
        return lstat(tree.host(devicePath).c_str(), &st) == 0;
    }
    TempTree tree;
};

TEST_P(DeviceLayouts, CategoriesAndDeletes) {
    chmod(tree.root().c_str(), 0755);
    LayoutExpectations want = writeDeviceLayout(tree, GetParam());
    ProgramResult scan = runDiskpie({"--root", tree.root(), "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::map<std::string, std::string> categories;
    categoriesOf(JsonReader::parse(scan.out), "", categories);
    for (const auto& [file, category] : want.categories)
        EXPECT_EQ(categories[file], category) << file;

    std::vector<std::string> args{"--root", tree.root(), "--yes", "--json"};
    for (const auto& d : want.deletes)
        args.insert(args.end(), {"--delete", d.categoryPath});
    ProgramResult deleted = runDiskpie(args);
    EXPECT_EQ(deleted.status, 0) << deleted.out << deleted.err;
    for (const auto& d : want.deletes) {
        EXPECT_NE(deleted.out.find("deleted " + d.categoryPath + " ("), std::string::npos)
            << d.categoryPath << ":\n"
            << deleted.out << deleted.err;
        for (const auto& gone : d.gone)
            EXPECT_FALSE(exists(gone)) << d.categoryPath << ": " << gone;
        for (const auto& kept : d.kept)
            EXPECT_TRUE(exists(kept)) << d.categoryPath << ": " << kept;
    }
    // The tree after the deletes is the tree a fresh scan finds (the photo's
    // thumbnails and the app's data gone with them), but for what dpkg
    // rewrites: its databases.
    size_t document = deleted.out.find("\n{");
    ASSERT_NE(document, std::string::npos) << deleted.out;
    ProgramResult fresh = runDiskpie({"--root", tree.root(), "--json"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::set<std::string> dpkgs = {"/private/var/lib/dpkg/",
                                         std::string(kRootlessPrefix) + "/var/lib/dpkg/"};
    EXPECT_EQ(canonicalTree(deleted.out.substr(document + 1), dpkgs), canonicalTree(fresh.out, dpkgs));
    const PhotoLibraryVersion& photos = photoLibraryVersion(GetParam().photoLibrary);
    EXPECT_EQ(rowsNamingAsset(tree, photos, 1), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(rowsNamingAsset(tree, photos, 2), (std::vector<int>{1, 1, 1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceLayouts, ::testing::ValuesIn(deviceLayouts()),
                         [](const auto& p) { return paramName(p.param.name); });

} // namespace
