#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "classify/AppClassifiers.h"
#include "platform/foundation/FileManager.h"
#include "scan/ClassifierChain.h"
#include "support/DeviceFixture.h"
#include "support/LogCapture.h"

namespace {

constexpr const char* kLegacy = "/private/var/mobile/Applications/";
constexpr const char* kBundles = "/private/var/mobile/Containers/Bundle/Application/";
constexpr const char* kData = "/private/var/mobile/Containers/Data/Application/";

class AppClassifiersTest : public DeviceTest {
protected:
    void infoPlist(const std::string& bundleDir, plist_t list, Form form = Form::Binary) {
        writePlist(bundleDir + "/Info.plist", list, form);
    }
    void metadata(const std::string& container, const char* itemName, Form form = Form::Xml) {
        writePlist(container + "/iTunesMetadata.plist", dict({{"itemName", str(itemName)}}), form);
    }
    bool cached(const std::string& id) const { return indexes.appNameCache.count(id) != 0; }
};

TEST_F(AppClassifiersTest, LegacyLayoutNamedByDisplayNameAndCached) {
    std::string c = std::string(kLegacy) + "ID1";
    infoPlist(c + "/Foo.app",
              dict({{"CFBundleDisplayName", str("Foo Name")}, {"CFBundleIdentifier", str("x.foo")}}));
    tree.file(c + "/Foo.app/Foo");
    struct Case {
        std::string tail;
        std::string category;
    } cases[] = {
        {"Foo.app/Foo", "Applications/Foo Name/Foo.app/Foo"},
        {"iTunesArtwork", "Applications/Foo Name/iTunesArtwork"},
        {"iTunesMetadata.plist", "Applications/Foo Name/iTunesMetadata.plist"},
        {"Documents/a.db", "Application Data/Foo Name/Documents/a.db"},
        {"Foo.APP", "Application Data/Foo Name/Foo.APP"}, // suffix compared case-sensitively
        {"Library/", "Application Data/Foo Name/Library/"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(classifyLegacyAppFile(indexes, c + "/" + k.tail), k.category) << k.tail;
    EXPECT_TRUE(cached("ID1"));
    // Once cached, the bundle is not read again.
    std::filesystem::remove_all(tree.host(c));
    EXPECT_EQ(classifyLegacyAppFile(indexes, c + "/Documents/b"), "Application Data/Foo Name/Documents/b");
    EXPECT_EQ(classifyLegacyAppFile(indexes, "/private/var/mobile/Applicationsx/ID1/a"), std::nullopt);
    EXPECT_EQ(classifyLegacyAppFile(indexes, "/private/var/mobile/Containers/Bundle/Application/ID1/a"),
              std::nullopt);
}

TEST_F(AppClassifiersTest, BundleLookedForByLowerCaseExtension) {
    std::string c = std::string(kLegacy) + "ID2";
    infoPlist(c + "/Bar.APP", dict({{"CFBundleDisplayName", str("Bar")}}), Form::Xml);
    tree.file(c + "/Bar.APPx"); // not a bundle
    EXPECT_EQ(resolveAppName(indexes, "ID2"), "Bar");
    EXPECT_TRUE(cached("ID2"));
}

// Not exactly one bundle ends the search at once; the metadata decides and
// nothing is cached.
TEST_F(AppClassifiersTest, NotOneBundleFallsBackToMetadataUncached) {
    std::string two = std::string(kLegacy) + "TWO";
    infoPlist(two + "/A.app", dict({{"CFBundleDisplayName", str("A")}}));
    infoPlist(two + "/B.app", dict({{"CFBundleDisplayName", str("B")}}));
    metadata(two, "Two Apps");
    // The second location would give a name, but is never tried.
    infoPlist(std::string(kBundles) + "TWO/C.app", dict({{"CFBundleDisplayName", str("C")}}));
    EXPECT_EQ(resolveAppName(indexes, "TWO"), "Two Apps");
    EXPECT_FALSE(cached("TWO"));

    std::string none = std::string(kLegacy) + "NONE";
    tree.file(none + "/Documents/x");
    EXPECT_EQ(classifyLegacyAppFile(indexes, none + "/Documents/x"), "Application Data/NONE/Documents/x");
    EXPECT_FALSE(cached("NONE"));
    // The fallback's answer is kept apart from the display names, for the
    // rest of the scan: its look-ups are not repeated for every file.
    metadata(none, "Late Name", Form::Binary);
    EXPECT_EQ(resolveAppName(indexes, "NONE"), "NONE");
    indexes.release();
    EXPECT_EQ(resolveAppName(indexes, "NONE"), "Late Name");
}

TEST_F(AppClassifiersTest, SecondBundleLocationWhenFirstHasNoDisplayName) {
    infoPlist(std::string(kLegacy) + "ID3/Old.app", dict({{"CFBundleName", str("no display name")}}));
    infoPlist(std::string(kBundles) + "ID3/New.app", dict({{"CFBundleDisplayName", str("New Name")}}));
    EXPECT_EQ(resolveAppName(indexes, "ID3"), "New Name");
    EXPECT_TRUE(cached("ID3"));

    // No name in either: the metadata decides.
    infoPlist(std::string(kLegacy) + "ID4/Old.app", dict({}));
    tree.dir(std::string(kBundles) + "ID4/New.app"); // bundle without Info.plist
    metadata(std::string(kLegacy) + "ID4", "Meta Four");
    EXPECT_EQ(resolveAppName(indexes, "ID4"), "Meta Four");
    EXPECT_FALSE(cached("ID4"));

    // The second location holds two bundles: metadata again.
    infoPlist(std::string(kLegacy) + "ID5/Old.app", dict({}));
    tree.dir(std::string(kBundles) + "ID5/A.app");
    tree.dir(std::string(kBundles) + "ID5/B.app");
    EXPECT_EQ(resolveAppName(indexes, "ID5"), "ID5");
}

TEST_F(AppClassifiersTest, MetadataFallbackCases) {
    // Empty first metadata file: the second location's is read.
    std::string first = std::string(kLegacy) + "M1";
    tree.write(first + "/iTunesMetadata.plist", "");
    metadata(std::string(kBundles) + "M1", "From Bundle Container");
    EXPECT_EQ(resolveAppName(indexes, "M1"), "From Bundle Container");
    // A first metadata file that does not parse is not skipped over.
    tree.write(std::string(kLegacy) + "M2/iTunesMetadata.plist", "not a property list");
    metadata(std::string(kBundles) + "M2", "Unused");
    EXPECT_EQ(resolveAppName(indexes, "M2"), "M2");
    // Top level not a dictionary, or itemName not text: the identifier.
    plist_t array = plist_new_array();
    plist_array_append_item(array, str("x"));
    writePlist(std::string(kLegacy) + "M3/iTunesMetadata.plist", array);
    EXPECT_EQ(resolveAppName(indexes, "M3"), "M3");
    writePlist(std::string(kLegacy) + "M4/iTunesMetadata.plist", dict({{"itemName", plist_new_uint(7)}}));
    EXPECT_EQ(resolveAppName(indexes, "M4"), "M4");
}

TEST_F(AppClassifiersTest, InfoPlistNotADictionaryGoesToMetadata) {
    std::string c = std::string(kLegacy) + "ARR";
    plist_t array = plist_new_array();
    plist_array_append_item(array, str("CFBundleDisplayName"));
    infoPlist(c + "/X.app", array, Form::Xml);
    metadata(c, "Array App");
    EXPECT_EQ(resolveAppName(indexes, "ARR"), "Array App");
    EXPECT_FALSE(cached("ARR"));
    // Garbage Info.plist is no list at all: the second location, then metadata.
    tree.write(std::string(kLegacy) + "BAD/X.app/Info.plist", "\x01garbage");
    metadata(std::string(kLegacy) + "BAD", "Bad Info");
    EXPECT_EQ(resolveAppName(indexes, "BAD"), "Bad Info");
}

// Where the older layout's folder does not exist, the bundle search ends at
// once: container apps are named by their metadata, else their identifier.
TEST_F(AppClassifiersTest, ContainerLayout) {
    infoPlist(std::string(kBundles) + "B1/Foo.app", dict({{"CFBundleDisplayName", str("Display")}}));
    metadata(std::string(kBundles) + "B1", "Foo");
    infoPlist(std::string(kBundles) + "B2/Bar.app", dict({{"CFBundleDisplayName", str("Display")}}));
    struct Case {
        std::string path;
        std::optional<std::string> category;
    } cases[] = {
        {std::string(kBundles) + "B1/Foo.app/Info.plist", "Applications/Foo/Foo.app/Info.plist"},
        {std::string(kBundles) + "B1/Foo.app/a/b/c", "Applications/Foo/Foo.app/a/b/c"},
        {std::string(kBundles) + "B1", "Applications/Foo/"}, // three pieces: empty tail
        {std::string(kBundles) + "B2/Bar.app/Bar", "Applications/B2/Bar.app/Bar"},
        // Data containers are looked up by their own identifier.
        {std::string(kData) + "D1/Library/Caches/x", "Application Data/D1/Library/Caches/x"},
        {"/private/var/mobile/Containers/Shared/AppGroup/G1/x", std::nullopt},
        {"/private/var/mobile/Containers/Shared", std::nullopt},
        {"/private/var/mobile/Containers/Data/PluginKilPlugin/P1/x", std::nullopt},
        {"/private/var/mobile/Containers/Data/PluginKitPlugin/P1/x", std::nullopt},
        {"/private/var/mobile/Applications/B1/x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyContainerAppFile(indexes, c.path), c.category) << c.path;
    EXPECT_TRUE(indexes.appNameCache.empty());
}

// From 9.0 on, bundles lie in /private/var/containers/Bundle/Application and
// are named from their own folder; data containers are named after the app
// whose bundle identifier their metadata names, in either layout.
TEST_F(AppClassifiersTest, SystemBundlesAndDataContainersByTheirMetadata) {
    const std::string system = "/private/var/containers/Bundle/Application/";
    const std::string metadataFile = "/.com.apple.mobile_container_manager.metadata.plist";
    auto bundle = [&](const std::string& container, const char* app, plist_t info) {
        infoPlist(container + "/" + app, info);
        tree.file(container + "/" + app + "/exe", 1);
    };
    auto dataFor = [&](const std::string& id, const char* identifier) {
        writePlist(std::string(kData) + id + metadataFile,
                   dict({{"MCMMetadataIdentifier", str(identifier)},
                         {"MCMMetadataContentClass", plist_new_uint(2)}}));
    };
    bundle(system + "S1", "Mail.app",
           dict({{"CFBundleDisplayName", str("Post")},
                 {"CFBundleName", str("Mail")},
                 {"CFBundleIdentifier", str("org.example.mail")}}));
    bundle(system + "S2", "Tool.app",
           dict({{"CFBundleName", str("Tool")}, {"CFBundleIdentifier", str("x.tool")}}));
    bundle(system + "S3", "Side.app", dict({{"CFBundleIdentifier", str("x.side")}}));
    metadata(system + "S3", "Sideloaded");
    bundle(system + "S4", "Bare.app", dict({{"CFBundleIdentifier", str("x.bare")}}));
    bundle(std::string(kBundles) + "B8", "Old.app", dict({{"CFBundleIdentifier", str("x.old")}}));
    metadata(std::string(kBundles) + "B8", "Old Item");
    dataFor("D1", "org.example.mail");
    dataFor("D2", "x.tool");
    dataFor("D3", "x.old");
    dataFor("D4", "x.not-installed");
    // The system's own apps have no bundle container.
    writePlist("/Applications/MobileSafari.app/Info.plist",
               dict({{"CFBundleIdentifier", str("org.example.browser")}, {"CFBundleName", str("Browser")}}));
    writePlist("/Applications/Preferences.app/Info.plist",
               dict({{"CFBundleIdentifier", str("org.example.prefs")}}));
    dataFor("D6", "org.example.browser");
    dataFor("D7", "org.example.prefs");
    tree.file(std::string(kData) + "D5/Documents/a", 1); // no metadata
    indexes.build();
    struct Case {
        std::string path;
        std::optional<std::string> category;
    } cases[] = {
        {system + "S1/Mail.app/exe", "Applications/Post/Mail.app/exe"},
        {system + "S1/iTunesMetadata.plist", "Applications/Post/iTunesMetadata.plist"},
        {system + "S2/Tool.app/exe", "Applications/Tool/Tool.app/exe"},
        {system + "S3/Side.app/exe", "Applications/Sideloaded/Side.app/exe"},
        {system + "S4/Bare.app/exe", "Applications/S4/Bare.app/exe"},
        {std::string(kData) + "D1/Library/Caches/x", "Application Data/Post/Library/Caches/x"},
        {std::string(kData) + "D2/Documents/a", "Application Data/Tool/Documents/a"},
        {std::string(kData) + "D3/Documents/a", "Application Data/Old Item/Documents/a"},
        {std::string(kData) + "D4/Documents/a", "Application Data/D4/Documents/a"},
        {std::string(kData) + "D5/Documents/a", "Application Data/D5/Documents/a"},
        {std::string(kData) + "D6/Library/x", "Application Data/Browser/Library/x"},
        {std::string(kData) + "D7/Library/x", "Application Data/Preferences/Library/x"},
        {"/private/var/containers/Bundle/Applicationx/S1/a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyContainerAppFile(indexes, c.path), c.category) << c.path;
    EXPECT_THROW(
        classifyContainerAppFile(indexes, system + ".com.apple.mobile_container_manager.metadata.plist"),
        std::exception);
    indexes.release();
    EXPECT_TRUE(indexes.appContainers.dataToBundle.empty());
}

// The containers are read on several threads while the indexes are built;
// what their refused property lists log comes out in listing order, as if
// they had been read one after another, and the containers are tied alike.
TEST_F(AppClassifiersTest, ContainersReadAtOnceLogInListingOrder) {
    const std::string refused = "bplist00" + std::string(40, '\xff');
    const std::string metadataFile = "/.com.apple.mobile_container_manager.metadata.plist";
    for (int k = 0; k < 40; ++k) {
        std::string id = "B" + std::to_string(k);
        if (k % 2)
            tree.write(std::string(kBundles) + id + "/A.app/Info.plist", refused);
        else
            infoPlist(std::string(kBundles) + id + "/A.app",
                      dict({{"CFBundleIdentifier", str(("x." + id).c_str())}}));
        std::string data = std::string(kData) + "D" + std::to_string(k) + metadataFile;
        if (k % 3)
            tree.write(data, refused);
        else
            writePlist(data, dict({{"MCMMetadataIdentifier", str(("x.B" + std::to_string(k)).c_str())}}));
    }
    std::vector<std::string> expected;
    auto inListingOrder = [&](const std::string& folder, const std::string& tail) {
        for (const auto& entry : std::filesystem::directory_iterator(tree.host(folder))) {
            std::string path = folder + entry.path().filename().string() + tail;
            if (foundation::contentsOfFile(path) == refused)
                expected.push_back("Property list " + path + " not read: ");
        }
    };
    inListingOrder(kBundles, "/A.app/Info.plist");
    inListingOrder(kData, metadataFile);
    LogCapture log;
    indexes.build();
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
    // A data container is tied when its metadata and its bundle's Info.plist are read.
    for (int k = 0; k < 40; ++k) {
        auto it = indexes.appContainers.dataToBundle.find("D" + std::to_string(k));
        bool tied = k % 3 == 0 && k % 2 == 0;
        ASSERT_EQ(it != indexes.appContainers.dataToBundle.end(), tied) << k;
        if (tied) {
            EXPECT_EQ(it->second.identifier, "B" + std::to_string(k));
        }
    }
}

TEST_F(AppClassifiersTest, TooFewPiecesFailAndTheChainGoesOn) {
    EXPECT_THROW(classifyLegacyAppFile(indexes, std::string(kLegacy) + ".DS_Store"), std::exception);
    EXPECT_THROW(classifyContainerAppFile(indexes, "/private/var/mobile/Containers/Bundle"), std::exception);
    EXPECT_THROW(classifyContainerAppFile(indexes, "/private/var/mobile/Containers/Bundle/Application"),
                 std::exception);
    LogCapture log;
    std::string path = std::string(kLegacy) + "stray.txt";
    EXPECT_EQ(classifyFile(classifierChain(), indexes, path), "Others" + path);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].ends_with(" raised for file " + path + " while using classifier 2"))
        << log.lines()[0];
}

// Ahead of the walk, on another thread, a name is looked up as the walk
// looks it up and stored where the walk stores it, unless the look-up would
// log: then the file is left to the walk, nothing is logged or stored, and
// the outcome waits for the walk, so that other readers leave its files at
// once and nobody reads the app's files again. Once the walk has named
// those, the caches and the log lines are those of the walk alone.
TEST_F(AppClassifiersTest, AheadOfTheWalkNamesAreLookedUpUnlessThatWouldLog) {
    const std::string legacy = kLegacy, bundles = kBundles;
    const std::string refused = "bplist00" + std::string(40, '\xff'); // broken structure: logged
    infoPlist(legacy + "A1/One.app", dict({{"CFBundleDisplayName", str("One")}}));
    infoPlist(legacy + "A2/Old.app", dict({}));
    infoPlist(bundles + "A2/New.app", dict({{"CFBundleDisplayName", str("Two")}}));
    metadata(legacy + "A3", "Three Item");
    tree.write(legacy + "A4/iTunesMetadata.plist", "");
    metadata(bundles + "A4", "Four Item");
    tree.file(legacy + "A5/Documents/x");
    tree.write(legacy + "A6/Broken.app/Info.plist", refused);
    metadata(legacy + "A6", "Six Item");
    tree.write(legacy + "A7/iTunesMetadata.plist", refused);
    plist_t array = plist_new_array();
    plist_array_append_item(array, str("CFBundleDisplayName"));
    infoPlist(legacy + "A8/X.app", array, Form::Xml); // not a dictionary: the metadata, as in the walk
    metadata(legacy + "A8", "Eight Item");
    tree.write(legacy + "A9/iTunesMetadata.plist", "not a property list"); // not parsed, not logged
    struct Case {
        const char* id;
        bool ahead; // named ahead of the walk
    } cases[] = {
        {"A1", true},  {"A2", true},  {"A3", true}, {"A4", true}, {"A5", true},
        {"A6", false}, {"A7", false}, {"A8", true}, {"A9", true}, {"A10", true}, // no folder at all
    };
    // The reference: the walk alone, with indexes of its own.
    ScanIndexes walkAlone;
    LogCapture log;
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(resolveAppName(walkAlone, c.id));
    const std::vector<std::string> walkLog = log.lines();
    ASSERT_EQ(walkLog.size(), 2u); // A6's bundle and A7's metadata
    {
        ClassifyingAhead ahead;
        for (size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            std::string name = resolveAppName(indexes, c.id);
            EXPECT_EQ(ClassifyingAhead::leftToWalk(), !c.ahead) << c.id;
            EXPECT_FALSE(ClassifyingAhead::leftToWalk()) << c.id; // looking clears the mark
            if (c.ahead) {
                EXPECT_EQ(name, names[k]) << c.id;
                // In the same cache as the walk's.
                EXPECT_EQ(cached(c.id), walkAlone.appNameCache.count(c.id) != 0) << c.id;
            } else {
                EXPECT_FALSE(cached(c.id) || indexes.appFallbackNames.count(c.id)) << c.id;
            }
        }
        EXPECT_EQ(log.lines(), walkLog); // nothing logged ahead
        // Left once, left at once: the broken bundle is not read again, by
        // the readers or by the walk, which takes the outcome found ahead.
        infoPlist(legacy + "A6/Broken.app", dict({{"CFBundleDisplayName", str("Mended")}}));
        resolveAppName(indexes, "A6");
        EXPECT_TRUE(ClassifyingAhead::leftToWalk());
        std::string category;
        EXPECT_FALSE(classifyAhead(classifierChain(), indexes, legacy + "A7/Library/b", category));
    }
    EXPECT_FALSE(ClassifyingAhead::active());
    // The walk names what was left to it, logging as it alone would have.
    for (const Case& c : cases)
        resolveAppName(indexes, c.id);
    std::vector<std::string> twice = walkLog;
    twice.insert(twice.end(), walkLog.begin(), walkLog.end());
    EXPECT_EQ(log.lines(), twice);
    EXPECT_EQ(indexes.appNameCache, walkAlone.appNameCache);
    EXPECT_EQ(indexes.appFallbackNames, walkAlone.appFallbackNames);
    ClassifyingAhead ahead;
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(resolveAppName(indexes, cases[k].id), names[k]) << cases[k].id;
        EXPECT_FALSE(ClassifyingAhead::leftToWalk()) << cases[k].id;
    }
    struct Classified {
        std::string path;
        bool answered;
        std::string category;
    } classified[] = {
        {legacy + "A1/Documents/a", true, "Application Data/One/Documents/a"},
        {bundles + "A2/New.app/New", true, "Applications/Two/New.app/New"},
        {legacy + "A7/Library/b", true, "Application Data/A7/Library/b"},
        {legacy + "stray.txt", false, ""},                    // throws: logged by the walk
        {"/private/var/mobile/Containers/Bundle", false, ""}, // throws before any name
        {"/usr/lib/x", true, "Operating System/usr/lib/x"},
    };
    std::string category;
    for (const Classified& c : classified) {
        category.clear();
        EXPECT_EQ(classifyAhead(classifierChain(), indexes, c.path, category), c.answered) << c.path;
        if (c.answered) {
            EXPECT_EQ(category, c.category) << c.path;
        }
    }
    EXPECT_EQ(log.lines(), twice);
}

// A reader classifying ahead takes the name it resolved last for the files
// after it without looking again, but only for the same app, the same
// indexes and the same ClassifyingAhead: another scan's indexes (even at the
// same address) look the app up afresh.
TEST_F(AppClassifiersTest, AheadTheLastNameHoldsForItsAppIndexesAndScopeOnly) {
    const std::string bundle = std::string(kLegacy) + "R1/App.app";
    infoPlist(bundle, dict({{"CFBundleDisplayName", str("Before")}}));
    {
        ClassifyingAhead ahead;
        EXPECT_EQ(resolveAppName(indexes, "R1"), "Before");
        EXPECT_EQ(resolveAppName(indexes, "R2"), "R2"); // no such app: the identifier
        EXPECT_EQ(resolveAppName(indexes, "R1"), "Before");
        infoPlist(bundle, dict({{"CFBundleDisplayName", str("After")}}));
        EXPECT_EQ(resolveAppName(indexes, "R1"), "Before"); // stored for this scan
        ScanIndexes other;
        EXPECT_EQ(resolveAppName(other, "R1"), "After");
        EXPECT_EQ(resolveAppName(indexes, "R1"), "Before");
        EXPECT_FALSE(ClassifyingAhead::leftToWalk());
    }
    const char* names[] = {"First", "Second"};
    for (const char* name : names) {
        infoPlist(bundle, dict({{"CFBundleDisplayName", str(name)}}));
        ScanIndexes scan;
        ClassifyingAhead ahead;
        EXPECT_EQ(resolveAppName(scan, "R1"), name);
    }
}

// Threads classifying ahead look names up and store them while the walk's
// thread does the same: every answer they give is the walk's, they log
// nothing, what the walk logs comes out once per broken app in walk order,
// and once the walk has named every app they leave nothing to it.
TEST_F(AppClassifiersTest, AheadOnManyThreadsWhileTheWalkFillsTheCaches) {
    constexpr int kApps = 60;
    std::vector<std::string> ids, names, expectedLog;
    for (int k = 0; k < kApps; ++k) {
        ids.push_back("T" + std::to_string(k));
        std::string container = std::string(kLegacy) + ids.back();
        switch (k % 4) {
        case 0:
            names.push_back("Name " + std::to_string(k));
            infoPlist(container + "/A.app", dict({{"CFBundleDisplayName", str(names.back().c_str())}}));
            break;
        case 1:
            names.push_back("Item " + std::to_string(k));
            metadata(container, names.back().c_str());
            break;
        case 2: {
            names.push_back(ids.back()); // a refused Info.plist, then no metadata: the identifier
            std::string info = container + "/B.app/Info.plist";
            tree.write(info, "bplist00" + std::string(40, '\xff'));
            expectedLog.push_back("Property list " + info + " not read: ");
            break;
        }
        default:
            names.push_back(ids.back()); // no name anywhere: the identifier
            tree.file(container + "/Documents/x");
        }
    }
    LogCapture log;
    std::atomic<bool> named{false};
    std::atomic<int> wrong{0}, leftAfterwards{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            ClassifyingAhead ahead;
            for (bool last = false; !last;) {
                last = named.load();
                for (int i = 0; i < kApps; ++i) {
                    int k = (i + t * 7) % kApps;
                    std::string name = resolveAppName(indexes, ids[k]);
                    if (ClassifyingAhead::leftToWalk())
                        leftAfterwards += last;
                    else if (name != names[k])
                        ++wrong;
                }
            }
        });
    for (int k = 0; k < kApps; ++k)
        EXPECT_EQ(resolveAppName(indexes, ids[k]), names[k]);
    named = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(leftAfterwards.load(), 0);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), expectedLog.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with(expectedLog[i])) << lines[i];
    for (int k = 0; k < kApps; ++k)
        EXPECT_EQ(cached(ids[k]), k % 4 == 0) << ids[k];
}

} // namespace
