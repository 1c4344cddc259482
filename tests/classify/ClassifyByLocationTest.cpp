#include <gtest/gtest.h>

#include "classify/ClassifyByLocation.h"
#include "support/ParamName.h"

namespace {

struct LocationCase {
    const char* path;
    const char* category; // nullptr: no rule takes the path
};

// One case per rule and prefix, plus the order, cut and boundary cases.
const LocationCase kCases[] = {
    {"/bin/ls", "Operating System/bin/ls"},
    {"/boot/vmlinuz", "Operating System/boot/vmlinuz"},
    {"/lib/libc.so", "Operating System/lib/libc.so"},
    {"/sbin/launchd", "Operating System/sbin/launchd"},
    {"/System/Library/a", "Operating System/System/Library/a"},
    {"/usr/lib/libz.dylib", "Operating System/usr/lib/libz.dylib"},
    {"/Library/MobileSubstrate/x.dylib", "Operating System/Library/MobileSubstrate/x.dylib"},
    {"/private/var/stash/Applications/X.app/X", "Operating System/private/var/stash/Applications/X.app/X"},
    {"/private/var/mobile/Library/Caches/com.x/Cache.db",
     "Temporary Data/private/var/mobile/Library/Caches/com.x/Cache.db"},
    {"/private/var/tmp/a.log", "Temporary Data/private/var/tmp/a.log"},
    {"/private/var/mobile/Library/SMS/sms.db", "Messages/sms.db"},
    {"/private/var/mobile/Library/SMS/Attachments/ab/11/G/x.jpg", "Messages/Attachments/ab/11/G/x.jpg"},
    {"/Developer/usr/bin/debugserver", "Developer Partition/usr/bin/debugserver"},
    {"/private/var/lib/dpkg/status", "Cydia Data/lib/dpkg/status"},
    {"/private/var/cache/apt/pkgcache.bin", "Cydia Data/cache/apt/pkgcache.bin"},
    {"/private/var/logs/x.log", "Logs/logs/x.log"},
    {"/private/var/mobile/Library/Logs/CrashReporter/a.plist",
     "Logs/mobile/Library/Logs/CrashReporter/a.plist"},
    {"/private/var/mobile/Library/Preferences/a.plist", "User Library/Preferences/a.plist"},
    {"/private/var/mobile/Library/SMSx/a", "User Library/SMSx/a"},
    {"/private/var/mobile/Media/Books/Purchases/a.epub", "Books/Purchases/a.epub"},
    {"/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", "Photos/100APPLE/IMG_0001.JPG"},
    {"/private/var/mobile/Media/Downloads/a.zip", "Downloads/a.zip"},
    {"/private/var/mobile/Media/PhotoData/Photos.sqlite", "Photos/Meta Data/Photos.sqlite"},
    {"/private/var/mobile/Media/PhotoStreamsData/1/a.jpg", "Photos/Streams/1/a.jpg"},
    {"/private/var/mobile/Media/ROMs/GBA/a.gba", "ROMs/GBA/a.gba"},
    {"/private/var/mobile/Media/Recordings/a.m4a", "Recordings/a.m4a"},
    {"/private/var/mobile/Media/iTunes_Control/iTunes/MediaLibrary.sqlitedb",
     "iTunes/iTunes/MediaLibrary.sqlitedb"},
    {"/private/var/mobile/Media/iTunes_Control/Ringtones/ABCD.m4r", "iTunes/Ringtones/ABCD.m4r"},
    // A file right at a prefix gives an empty cut.
    {"/private/var/mobile/Media/DCIM/", "Photos/"},
    // Case-sensitive, and the trailing "/" is part of every prefix.
    {"/private/var/mobile/media/DCIM/a.jpg", nullptr},
    {"/usrlocal/a", nullptr},
    {"/usr", nullptr},
    {"/private/var/root/.profile", nullptr},
    {"/Applications/X.app/X", nullptr},
    {"/private/etc/hosts", nullptr},
    {"/private/var/mobile/Media/other/a", nullptr},
    {"", nullptr},
};

class ClassifyByLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ClassifyByLocationTest, FilesByRuleOrderAndCut) {
    const LocationCase& c = GetParam();
    CategoryPath category = classifyByLocation(c.path);
    if (c.category) {
        ASSERT_TRUE(category.has_value()) << c.path;
        EXPECT_EQ(*category, c.category);
    } else {
        EXPECT_FALSE(category.has_value()) << c.path << " gave " << category.value_or("");
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, ClassifyByLocationTest, ::testing::ValuesIn(kCases),
                         [](const auto& caseInfo) { return paramName(caseInfo.param.path); });

} // namespace
