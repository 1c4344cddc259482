// The system version comes from the device tree's SystemVersion.plist; a tree
// without a usable one runs as 10.0, said once in the log.
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "platform/foundation/DeviceRoot.h"
#include "platform/services/SystemVersion.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

namespace {

const char* const kFile = "/System/Library/CoreServices/SystemVersion.plist";

std::string versionPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
           "1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

TEST(SystemVersion, FromTheTreesOwnFile) {
    struct Case {
        const char* what;
        std::optional<std::string> content; // nothing: no file
        std::string version;
        size_t logLines;
    } cases[] = {
        {"iOS 7",
         versionPlist("<key>ProductBuildVersion</key><string>11D257</string>\n"
                      "<key>ProductName</key><string>iPhone OS</string>\n"
                      "<key>ProductVersion</key><string>7.1.2</string>\n"),
         "7.1.2", 0},
        {"iOS 16",
         versionPlist("<key>ProductBuildVersion</key><string>20B110</string>\n"
                      "<key>ProductVersion</key><string>16.1.1</string>\n"),
         "16.1.1", 0},
        {"no file", std::nullopt, "10.0", 1},
        {"no version", versionPlist("<key>ProductBuildVersion</key><string>11D257</string>\n"), "10.0", 1},
        {"not a version", versionPlist("<key>ProductVersion</key><string>seven</string>\n"), "10.0", 1},
        {"not a dictionary", "<plist version=\"1.0\"><array/></plist>", "10.0", 1},
        {"not a property list", "garbage", "10.0", 1},
    };
    for (const auto& c : cases) {
        TempTree tree;
        if (c.content) tree.write(kFile, *c.content);
        ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
        services::setSystemVersion("1.0");
        LogCapture log;
        EXPECT_EQ(services::loadSystemVersion(), c.version) << c.what;
        EXPECT_EQ(services::systemVersion(), c.version) << c.what;
        EXPECT_EQ(log.lines().size(), c.logLines) << c.what;
        if (c.logLines) {
            EXPECT_EQ(log.lines().back(),
                      std::string("System version taken as 10.0: no version in ") + kFile);
        }
    }
    ASSERT_TRUE(foundation::setDeviceRoot("/"));
    services::setSystemVersion("10.0");
}

} // namespace
