// A saved scan read back: the round trip, the header, and the documents
// refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "export/JsonLoader.h"
#include "export/JsonWriter.h"
#include "export/TextReport.h"
#include "platform/foundation/NumberFormatter.h"
#include "support/Captured.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"
#include "tui/TmuxScreen.h"

namespace {

void put(const Ref<ZVDNode>& root, const std::string& category, PathAtom* atom, uint64_t size) {
    root->addNode(category, atom, size);
    atom->release();
}

// Files of one folder sharing its atom, a file kept by its whole path, odd
// names, equal sizes (whose order the creation order decides), a node that
// is a file and holds others (filed again last, it keeps its own size, less
// than its children's), more than sixteen children in one folder.
Ref<ZVDNode> fixture() {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    root->setSort(false);
    PathAtom* folder = PathAtom::make(nullptr, "/var/mobile/Media");
    for (const char* name : {"b.jpg", "a.jpg", "c \"q\".jpg", "tab\there", "caf\xC3\xA9", "ctl\x01"}) {
        root->addNodeInDirectory(std::string("Media/") + name, folder, 100);
    }
    folder->release();
    for (int i = 0; i < 40; ++i)
        put(root, "Logs/many/f" + std::to_string(i),
            PathAtom::make(nullptr, "/var/log/f" + std::to_string(i)), static_cast<uint64_t>(i % 3));
    put(root, "Apps/Maps", PathAtom::make(nullptr, "/Applications/Maps.app"), 0);
    put(root, "Apps/Maps/data", PathAtom::make(nullptr, "/var/data"), 700);
    put(root, "Apps/Maps", PathAtom::make(nullptr, "/Applications/Maps.app"), 50);
    PathAtom* top = PathAtom::make(nullptr, "/");
    put(root, "Others/x", PathAtom::make(top, "x"), 1ull << 50);
    top->release();
    root->setSort(true);
    return root;
}

ScanHeader header() {
    ScanHeader h;
    h.version = "9.8.7";
    h.deviceRoot = "/mnt/dev\xC3\xA9 \"1\"";
    h.diskUsage = true;
    h.capacity = 64ull << 30;
    h.scanned = 1798927800; // 2027-01-02T22:10:00Z
    h.unreadableFolders = 3;
    return h;
}

std::string jsonOf(const ZVDNode& root, const ScanHeader* h) {
    return captured([&](std::FILE* f) { writeJson(f, root, h); });
}

TEST(Load, RoundTripGivesTheSameDocumentReportAndHeader) {
    foundation::setDecimalMarkOverride(".");
    Ref<ZVDNode> root = fixture();
    ScanHeader h = header();
    std::string saved = jsonOf(*root, &h);
    ASSERT_TRUE(
        saved.starts_with("{\"diskpie\":{\"format\":1,\"version\":\"9.8.7\",\"root\":\"/mnt/dev\xC3\xA9 "
                          "\\\"1\\\"\",\"sizes\":\"disk usage\",\"capacity\":68719476736,"
                          "\"scanned\":\"2027-01-02T22:10:00Z\",\"unreadableFolders\":3},\"name\":\"Disk\""))
        << saved.substr(0, 300);
    std::string error;
    std::optional<LoadedScan> loaded = loadJson(saved, &error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_TRUE(loaded->header);
    EXPECT_EQ(loaded->header->version, h.version);
    EXPECT_EQ(loaded->header->deviceRoot, h.deviceRoot);
    EXPECT_EQ(loaded->header->diskUsage, true);
    EXPECT_EQ(loaded->header->capacity, h.capacity);
    EXPECT_EQ(loaded->header->scanned, h.scanned);
    EXPECT_EQ(loaded->header->unreadableFolders, 3u);
    EXPECT_EQ(jsonOf(*loaded->root, &*loaded->header), saved);
    EXPECT_EQ(jsonOf(*loaded->root, nullptr), jsonOf(*root, nullptr));
    auto report = [](const ZVDNode& n) {
        return captured([&](std::FILE* f) { writeReport(f, n, 1000, 9); });
    };
    EXPECT_EQ(report(*loaded->root), report(*root));
    ZVDNode* maps = loaded->root->child("Apps")->child("Maps");
    ASSERT_NE(maps, nullptr);
    EXPECT_EQ(maps->filename(), "/Applications/Maps.app");
    EXPECT_EQ(maps->size(), 50u);
    EXPECT_FALSE(loaded->root->child("Logs")->hasFilename());
    foundation::setDecimalMarkOverride("");
}

TEST(Load, ADocumentWithoutTheHeaderIsRead) {
    Ref<ZVDNode> root = fixture();
    std::string old = jsonOf(*root, nullptr);
    std::string error;
    std::optional<LoadedScan> loaded = loadJson(old, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_FALSE(loaded->header);
    EXPECT_EQ(jsonOf(*loaded->root, nullptr), old);
    // Members it does not know, of any type, are skipped.
    loaded = loadJson("{\"name\":\"Disk\",\"x\":[1,-2.5e3,{\"a\":[null,true,false,\"s\"]}],\"size\":1,"
                      "\"index\":0,\"children\":[{\"delta\":\"new\",\"name\":\"a\",\"size\":1,\"index\":0}]}",
                      &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->root->child("a")->size(), 1u);
}

TEST(Load, BadDocumentsAreRefusedWithTheReason) {
    const std::string node = "\"name\":\"Disk\",\"size\":5,\"index\":0";
    std::string deep;
    for (int i = 0; i < 70000; ++i)
        deep += "{\"name\":\"d\",\"size\":0,\"index\":0,\"children\":[";
    struct Case {
        const char* what;
        std::string text;
        std::string error; // a part of the message
    };
    const Case cases[] = {
        {"empty", "", "ends early, at byte 0"},
        {"not JSON", "hello", "not a saved scan"},
        {"an array", "[1,2]", "not a saved scan"},
        {"truncated in a string", "{\"name\":\"Di", "ends early"},
        {"truncated after a member", "{" + node + ",\"children\":[{\"name\":\"a\",", "ends early"},
        {"truncated number", "{\"name\":\"Disk\",\"size\":5", "ends early"},
        {"too deep", deep, "deeper than 65536 levels"},
        {"too deep in an unknown member", "{\"x\":" + std::string(70000, '[') + std::string(70000, ']') + "}",
         "deeper than 65536 levels"},
        {"size a string", "{\"name\":\"Disk\",\"size\":\"5\",\"index\":0}", "size is not a number"},
        {"size negative", "{\"name\":\"Disk\",\"size\":-5,\"index\":0}", "size is negative"},
        {"size a fraction", "{\"name\":\"Disk\",\"size\":5.5,\"index\":0}", "size is not a whole number"},
        {"size too large", "{\"name\":\"Disk\",\"size\":18446744073709551616,\"index\":0}",
         "size is too large"},
        {"name a number", "{\"name\":3,\"size\":5,\"index\":0}", "name is not a string"},
        {"children an object", "{" + node + ",\"children\":{}}", "children is not an array"},
        {"a child a number", "{" + node + ",\"children\":[1]}", "a child that is not an object"},
        {"no size", "{\"name\":\"Disk\",\"index\":0}", "a node without a size"},
        {"no index", "{\"name\":\"Disk\",\"size\":0}", "a node without an index"},
        {"two names", "{\"name\":\"Disk\",\"name\":\"x\",\"size\":0,\"index\":0}", "two members \"name\""},
        {"a name with a slash", "{" + node + ",\"children\":[{\"name\":\"a/b\",\"size\":5,\"index\":0}]}",
         "holds a '/'"},
        {"two children of one name",
         "{" + node +
             ",\"children\":[{\"name\":\"a\",\"size\":3,\"index\":0},{\"name\":\"a\",\"size\":2,\"index\":1}]"
             "}",
         "two nodes named \"a\""},
        {"a bad escape", "{\"name\":\"D\\q\",\"size\":0,\"index\":0}", "a bad escape"},
        {"a raw control character", "{\"name\":\"D\nx\",\"size\":0,\"index\":0}", "a control character"},
        {"text after it", "{" + node + "} x", "text after the document"},
        {"a future format", "{\"diskpie\":{\"format\":2,\"version\":\"9\"}," + node + "}", "format 2, newer"},
        {"a header without a format", "{\"diskpie\":{\"version\":\"9\"}," + node + "}", "without a format"},
        {"bad sizes", "{\"diskpie\":{\"format\":1,\"sizes\":\"big\"}," + node + "}", "neither"},
        {"bad time", "{\"diskpie\":{\"format\":1,\"scanned\":\"yesterday\"}," + node + "}", "scan time"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<LoadedScan> loaded = loadJson(c.text, &error);
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // Every cut of a good document is refused, none crashes.
    std::string good = jsonOf(*fixture(), nullptr);
    for (size_t cut = 0; cut + 1 < good.size(); cut += 7) {
        std::string error;
        EXPECT_FALSE(loadJson(good.substr(0, cut), &error)) << cut;
    }
    // The limits of a smaller budget.
    std::string error;
    EXPECT_FALSE(loadJson(good, &error, LoadLimits{100, 65536, 1 << 20}));
    EXPECT_NE(error.find("larger than 100 bytes"), std::string::npos) << error;
    EXPECT_FALSE(loadJson(good, &error, LoadLimits{size_t{1} << 30, 2, 1 << 20}));
    EXPECT_NE(error.find("deeper than 2 levels"), std::string::npos) << error;
    EXPECT_FALSE(loadJson(good, &error, LoadLimits{size_t{1} << 30, 64, 4}));
    EXPECT_NE(error.find("longer than 4 bytes"), std::string::npos) << error;
}

// Documents changed at random (bytes replaced, cut, repeated): each either
// loads or is refused with a reason; none crashes or hangs.
TEST(Load, MangledDocumentsLoadOrAreRefused) {
    ScanHeader h = header();
    std::string good = jsonOf(*fixture(), &h);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const char pieces[] = "{}[],:\"\\u0-9eE.nulltruefalse \x01\xFF";
    size_t refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string doc = good;
        for (int edits = 1 + int(next() % 4); edits > 0; --edits) {
            size_t at = next() % doc.size();
            switch (next() % 4) {
            case 0:
                doc[at] = pieces[next() % (sizeof pieces - 1)];
                break;
            case 1:
                doc.erase(at, 1 + next() % 16);
                break;
            case 2:
                doc.insert(at, doc.substr(next() % doc.size(), 1 + next() % 64));
                break;
            default:
                doc.resize(at);
                break;
            }
            if (doc.empty()) doc = "{";
        }
        std::string error;
        std::optional<LoadedScan> loaded = loadJson(doc, &error);
        if (!loaded) {
            EXPECT_FALSE(error.empty()) << doc;
            ++refused;
        }
    }
    EXPECT_GT(refused, 2000u);
}

TEST(LoadProgram, OpensASavedScanInTheReportAndFromStandardInput) {
    TempTree tree;
    tree.file("/private/var/mobile/notes.txt", 300);
    tree.file("/usr/bin/tool", 1200);
    tree.symlink("private/var", "/var");
    ProgramResult saved = runDiskpie({"--json", "--root", tree.root()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    ProgramResult scanned = runDiskpie({"--report", "--depth", "3", "--root", tree.root()});
    TempTree outside;
    std::string file = outside.root() + "/saved.json";
    std::ofstream(file) << saved.out;
    ProgramResult loaded = runDiskpie({"--load", file, "--report", "--depth", "3"});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, scanned.out);
    EXPECT_EQ(runDiskpie({"--load", file, "--json"}).out, saved.out);
    ProgramResult piped = runProgram(
        {"/bin/sh", "-c", std::string(DISKPIE_BINARY) + " --load - --report --depth 3 < '" + file + "'"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, scanned.out);
}

// The window opens a saved scan too (rendered here without a display).
TEST(LoadProgram, TheWindowShowsASavedScan) {
    if (!DISKPIE_WITH_SCREENS) GTEST_SKIP() << "built without the screens";
    TempTree tree;
    tree.file("/private/var/mobile/notes.txt", 300);
    TempTree outside;
    std::string file = outside.root() + "/saved.json", png = outside.root() + "/saved.png";
    std::ofstream(file) << runDiskpie({"--json", "--root", tree.root()}).out;
    RunOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    ProgramResult r = runDiskpie({"--load", file, "--screenshot", png}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream shot(png, std::ios::binary);
    char magic[8] = {};
    shot.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// And the terminal browser, its title line naming the scan's time.
TEST(LoadProgram, TheTerminalBrowserShowsASavedScan) {
    if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "no tmux";
    TempTree tree;
    tree.file("/private/var/mobile/notes.txt", 300);
    TempTree outside;
    std::string file = outside.root() + "/saved.json";
    std::ofstream(file) << runDiskpie({"--json", "--root", tree.root()}).out;
    TmuxScreen screen({DISKPIE_BINARY, "--load", file, "--tui"}, {"TERM=xterm-256color", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(screen.started());
    EXPECT_TRUE(screen.waitFor(", scanned 20")) << screen.text();
    EXPECT_NE(screen.text().find("300 B used out of"), std::string::npos) << screen.text();
    screen.keys({"q"});
    EXPECT_TRUE(screen.waitFor("exited with 0")) << screen.text();
}

TEST(LoadProgram, ABadFileExitsWithOneAndSaysWhy) {
    TempTree tree;
    tree.file("/cut.json", 0);
    std::ofstream(tree.host("/cut.json")) << "{\"name\":\"Disk\",\"size\":";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--load", tree.host("/cut.json"), "--report"},
         1,
         "cannot load " + tree.host("/cut.json") + ": the document ends early"},
        {{"--load", tree.host("/none.json")}, 1, "No such file or directory"},
        {{"--load", tree.host("/")}, 1, "Is a directory"},
        {{"--load", tree.host("/cut.json"), "--delete", "Others/x"},
         2,
         "--load and --delete exclude each other"},
        {{"--load", tree.host("/cut.json"), "--root", tree.root()},
         2,
         "--load and --root exclude each other"},
    };
    for (const Case& c : cases) {
        ProgramResult r = runDiskpie(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
