// A program that exports the installer's uninstall function: the app delete
// finds it by name in the default scope, uses it before the workspace, and
// keeps it for later calls.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "delete/DeleteSupport.h"
#include "model/ZVDNode.h"
#include "platform/services/Services.h"
#include "scan/NodeFiles.h"
#include "support/LogCapture.h"

namespace {
std::vector<std::string> uninstallCalls;
}

extern "C" __attribute__((visibility("default"))) int
MobileInstallationUninstall(const char* bundleIdentifier, void* a, void* b, void* c) {
    uninstallCalls.emplace_back(bundleIdentifier);
    if (a || b || c) return 2;
    return std::string(bundleIdentifier) == "org.example.foo" ? 0 : 1;
}

namespace {

using UninstallFunction = DeviceTreeTest;

TEST_F(UninstallFunction, FoundFirstAndKept) {
    services::registerServiceClasses(); // the workspace is there too, and not used
    const std::string container = "/private/var/mobile/Applications/1111-LEGACY";
    tree.write(
        container + "/Foo.app/Info.plist",
        "<plist "
        "version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>org.example.foo</string></dict></plist>");
    tree.write(
        container + "/Nope.app/Info.plist",
        "<plist "
        "version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>org.example.no</string></dict></plist>");
    addNode(*root, "Applications/Foo/Foo.app/Info.plist", container + "/Foo.app/Info.plist");
    addNode(*root, "Applications/Nope/Nope.app/Info.plist", container + "/Nope.app/Info.plist");

    LogCapture log;
    EXPECT_TRUE(appDelete(*nodeAt("Applications/Foo")));
    EXPECT_FALSE(appDelete(*nodeAt("Applications/Nope")));
    EXPECT_EQ(uninstallCalls, (std::vector<std::string>{"org.example.foo", "org.example.no"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Deleting app", "Found node", "Found info node", "Found name: org.example.foo",
                               "Searching iOS7 Method", "Found iOS7 Method", "Deleting app", "Found node",
                               "Found info node", "Found name: org.example.no", "Found iOS7 Method"}));
    // The installer does the removal; the program itself removed nothing.
    EXPECT_TRUE(exists(container + "/Foo.app/Info.plist"));
}

} // namespace
