// The delete kind of a node path, from its names alone.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "delete/DeleteKind.h"

namespace {

NodePath pathOf(const std::vector<std::string>& namesBelowRoot) {
    NodePath path;
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    path.push_back(root);
    for (const auto& name : namesBelowRoot) {
        Ref<ZVDNode> n = ZVDNode::init();
        n->setName(name);
        path.push_back(n);
    }
    return path;
}

TEST(DeleteKindTest, KindOfEveryPosition) {
    struct Case {
        std::vector<std::string> names;
        DeleteKind kind;
    } cases[] = {
        {{}, DeleteKindNone},
        {{"Others"}, DeleteKindNone},
        {{"Applications"}, DeleteKindNone},
        {{"Photos"}, DeleteKindNone},
        {{"Others", "private"}, DeleteKindRegular},
        {{"Others", "private", "var", "root", "x"}, DeleteKindRegular},
        {{"Logs", "a", "b", "c"}, DeleteKindRegular},
        {{"ROMs", "game.rom"}, DeleteKindRegular},
        {{"Temporary Data", "tmp", "x"}, DeleteKindRegular},
        {{"Others", "Photos", "100APPLE", "IMG.JPG"}, DeleteKindRegular},
        {{"others", "x"}, DeleteKindNone},
        {{"Application Data", "Maps"}, DeleteKindRegular},
        {{"Application Data", "Maps", "Documents"}, DeleteKindNone},
        {{"Applications", "Maps"}, DeleteKindApp},
        {{"Applications", "Maps", "Maps.app"}, DeleteKindNone},
        {{"Cydia Packages", "foo"}, DeleteKindDpkg},
        {{"Cydia Packages", "foo", "usr"}, DeleteKindNone},
        {{"Message Attachments", "IMG_0001.JPG"}, DeleteKindParent},
        {{"Message Attachments", "Previews"}, DeleteKindNone},
        {{"Message Attachments", "Previews", "x.jpg"}, DeleteKindNone},
        {{"Message Attachments", "a", "b"}, DeleteKindNone},
        {{"Photos", "100APPLE"}, DeleteKindNone},
        {{"Photos", "100APPLE", "IMG_0001.JPG"}, DeleteKindAsset},
        {{"Photos", "Meta Data", "101APPLE", "IMG_0002.JPG"}, DeleteKindAsset},
        {{"Photos", "Streams", "x", "200APPLE", "y"}, DeleteKindAsset},
        {{"Photos", "100apple", "IMG_0001.JPG"}, DeleteKindNone},
        {{"Photos", "100APPLE", "sub", "IMG.JPG"}, DeleteKindNone},
        {{"Photos", "APPLE", "x"}, DeleteKindAsset},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& n : c.names)
            shown += "/" + n;
        EXPECT_EQ(deleteKindForPath(pathOf(c.names)), c.kind) << shown;
    }
}

TEST(DeleteKindTest, CanDeleteAChildOf) {
    struct Case {
        std::vector<std::string> names;
        bool can;
    } cases[] = {
        {{}, false},
        {{"Photos"}, false},
        {{"Message Attachments", "Previews"}, false},
        {{"Application Data", "Maps"}, false},
        {{"Others"}, true},
        {{"Others", "private", "var"}, true},
        {{"Applications"}, true},
        {{"Cydia Packages"}, true},
        {{"Message Attachments"}, true},
        {{"Photos", "100APPLE"}, true},
        {{"Photos", "Meta Data", "101APPLE"}, true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& n : c.names)
            shown += "/" + n;
        EXPECT_EQ(canDeleteChildOfPath(pathOf(c.names)), c.can) << shown;
    }
}

} // namespace
