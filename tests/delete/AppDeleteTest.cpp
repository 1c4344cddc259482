// App uninstall through the workspace stand-in, in every app layout.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "delete/DeleteSupport.h"
#include "model/ZVDNode.h"
#include "platform/services/Services.h"
#include "platform/services/SystemVersion.h"
#include "scan/NodeFiles.h"
#include "support/LogCapture.h"

namespace {

std::string plist(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [k, v] : entries)
        s += "<key>" + k + "</key><string>" + v + "</string>";
    return s + "</dict></plist>\n";
}

const std::string kLegacy = "/private/var/mobile/Applications/1111-LEGACY";
const std::string kBundle = "/private/var/mobile/Containers/Bundle/Application/2222-BUNDLE";
const std::string kData = "/private/var/mobile/Containers/Data/Application/3333-DATA";
const std::string kOtherData = "/private/var/mobile/Containers/Data/Application/4444-OTHER";
const std::string kMetadata = "/.com.apple.mobile_container_manager.metadata.plist";
const std::string kSystemBundle = "/private/var/containers/Bundle/Application/5555-SYSTEM";
const std::string kSystemData = "/private/var/mobile/Containers/Data/Application/6666-SYSTEM-DATA";

class AppDelete : public DeviceTreeTest {
protected:
    void SetUp() override {
        DeviceTreeTest::SetUp();
        services::setSystemVersion("10.0");
        services::registerServiceClasses();
        // The older layout: bundle and data in one container.
        tree.write(kLegacy + "/Foo.app/Info.plist", plist({{"CFBundleIdentifier", "org.example.foo"}}));
        fileNode("Applications/Foo/Foo.app/Foo", kLegacy + "/Foo.app/Foo");
        fileNode("Application Data/Foo/Documents/notes", kLegacy + "/Documents/notes");
        // The container layout: a bundle container and data containers.
        tree.write(kBundle + "/Bar.app/Info.plist", plist({{"CFBundleIdentifier", "org.example.bar"}}));
        fileNode("Applications/Bar/Bar.app/Bar", kBundle + "/Bar.app/Bar");
        tree.write(kData + kMetadata, plist({{"MCMMetadataIdentifier", "org.example.bar"}}));
        fileNode("Application Data/Bar/Library/cache", kData + "/Library/cache");
        tree.write(kOtherData + kMetadata, plist({{"MCMMetadataIdentifier", "org.example.other"}}));
        tree.file(kOtherData + "/Library/keep", 2);
        // From 9.0 on: the bundle container outside the mobile folder.
        tree.write(kSystemBundle + "/Baz.app/Info.plist", plist({{"CFBundleIdentifier", "org.example.baz"}}));
        fileNode("Applications/Baz/Baz.app/Baz", kSystemBundle + "/Baz.app/Baz");
        tree.write(kSystemData + kMetadata, plist({{"MCMMetadataIdentifier", "org.example.baz"}}));
        fileNode("Application Data/Baz/Documents/d", kSystemData + "/Documents/d");
    }
    void TearDown() override {
        services::setSystemVersion("10.0");
        services::registerServiceClasses();
        DeviceTreeTest::TearDown();
    }
    // The app node as the classifiers build it, with the bundle's Info.plist.
    ZVDNode* appNode(const std::string& app, const std::string& bundleFolder, const std::string& container) {
        addNode(*root, "Applications/" + app + "/" + bundleFolder + "/Info.plist",
                container + "/" + bundleFolder + "/Info.plist");
        return nodeAt("Applications/" + app);
    }
};

TEST_F(AppDelete, EveryLayoutThroughTheWorkspace) {
    LogCapture log;
    EXPECT_TRUE(appDelete(*appNode("Foo", "Foo.app", kLegacy)));
    EXPECT_FALSE(exists(kLegacy));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Deleting app", "Found node", "Found info node",
                                                     "Found name: org.example.foo", "Searching iOS7 Method",
                                                     "Searching iOS8 Class", "Found iOS8 Class"}));

    EXPECT_TRUE(appDelete(*appNode("Bar", "Bar.app", kBundle)));
    EXPECT_FALSE(exists(kBundle));
    EXPECT_FALSE(exists(kData));
    EXPECT_TRUE(exists(kOtherData + "/Library/keep"));
    EXPECT_TRUE(exists(kSystemBundle + "/Baz.app/Baz"));

    EXPECT_TRUE(appDelete(*appNode("Baz", "Baz.app", kSystemBundle)));
    EXPECT_FALSE(exists(kSystemBundle));
    EXPECT_FALSE(exists(kSystemData));
    EXPECT_TRUE(exists(kOtherData + "/Library/keep"));
    // Without the uninstall function every call looks for it again.
    int searches = 0;
    for (const auto& line : log.lines())
        searches += line == "Searching iOS7 Method";
    EXPECT_EQ(searches, 3);
    // The tree is the delete flow's to change.
    EXPECT_NE(nodeAt("Applications/Foo"), nullptr);
}

TEST_F(AppDelete, WhatCannotBeUninstalled) {
    tree.write(kLegacy + "/Foo.app/Broken.plist", "not a property list");
    tree.write(kLegacy + "/Foo.app/NoId.plist", plist({{"CFBundleName", "Foo"}}));
    struct Case {
        const char* what;
        std::string categoryFile; // below Applications/X/
        std::string deviceFile;
        std::string lastLine;
    } cases[] = {
        {"no bundle folder", "Documents/a", kLegacy + "/Documents/notes", "Deleting app"},
        {"bundle without Info.plist", "Foo.app/Foo", kLegacy + "/Foo.app/Foo", "Found node"},
        {"unparsable Info.plist", "Foo.app/Info.plist", kLegacy + "/Foo.app/Broken.plist", "Found info node"},
        {"no bundle identifier", "Foo.app/Info.plist", kLegacy + "/Foo.app/NoId.plist", "Found info node"},
        {"not installed", "Baz.app/Info.plist", "/private/var/mobile/Baz.plist", "Found iOS8 Class"},
    };
    tree.write("/private/var/mobile/Baz.plist", plist({{"CFBundleIdentifier", "org.example.missing"}}));
    for (const auto& c : cases) {
        Ref<ZVDNode> top = ZVDNode::init();
        addNode(*top, "Applications/X/" + c.categoryFile, c.deviceFile);
        LogCapture log;
        EXPECT_FALSE(appDelete(*top->child("Applications")->child("X"))) << c.what;
        ASSERT_FALSE(log.lines().empty()) << c.what;
        EXPECT_EQ(log.lines().back(), c.lastLine) << c.what;
    }
    EXPECT_TRUE(exists(kLegacy + "/Foo.app/Foo"));
    EXPECT_TRUE(exists(kBundle + "/Bar.app/Bar"));
    EXPECT_TRUE(exists(kData + "/Library/cache"));
}

// Run as nobody, who owns the bundle container but not the data container:
// the bundle goes, the data stays, and the uninstall is not reported done.
TEST_F(AppDelete, TrueOnlyWhenEveryContainerIsGone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the uninstall as nobody";
    for (const std::string& dir :
         {std::string("/private/var/mobile/Containers/Bundle/Application"), kBundle, kBundle + "/Bar.app"})
        giveToNobody(tree.host(dir));
    ZVDNode* app = appNode("Bar", "Bar.app", kBundle);
    EXPECT_EQ(runAsNobody([&] { return appDelete(*app) ? 1 : 0; }), 0);
    EXPECT_FALSE(exists(kBundle));
    EXPECT_TRUE(exists(kData + "/Library/cache"));
}

// Before 8.0 the platform has the installer's function and no workspace: it
// is found by name, kept, and removes what the workspace would.
TEST_F(AppDelete, BeforeVersion8ThroughTheInstallersFunction) {
    services::setSystemVersion("7.1.2");
    services::registerServiceClasses();
    LogCapture log;
    EXPECT_TRUE(appDelete(*appNode("Foo", "Foo.app", kLegacy)));
    EXPECT_FALSE(exists(kLegacy));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Deleting app", "Found node", "Found info node",
                                                     "Found name: org.example.foo", "Searching iOS7 Method",
                                                     "Found iOS7 Method"}));
    EXPECT_TRUE(appDelete(*appNode("Bar", "Bar.app", kBundle)));
    EXPECT_FALSE(exists(kBundle));
    EXPECT_FALSE(exists(kData));
    EXPECT_EQ(log.lines().back(), "Found iOS7 Method"); // kept: no second search
}

} // namespace
