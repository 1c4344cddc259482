// Two scans compared by category path: grown, shrunk, new, gone, moved
// between categories; in the report, the JSON document and the program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "export/JsonWriter.h"
#include "export/ScanComparison.h"
#include "export/TextReport.h"
#include "platform/foundation/NumberFormatter.h"
#include "support/Captured.h"
#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

Ref<ZVDNode> tree(const std::vector<std::pair<std::string, uint64_t>>& files) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (const auto& [category, size] : files) {
        PathAtom* atom = PathAtom::make(nullptr, "/" + category);
        root->addNode(category, atom, size);
        atom->release();
    }
    root->setSort(true);
    return root;
}

// Before: Apps (grows), Logs (shrinks), Others/moved (goes to Logs), Temp (goes).
Ref<ZVDNode> before() {
    return tree(
        {{"Apps/a", 1000}, {"Logs/l", 5000}, {"Others/moved", 300}, {"Others/kept", 7}, {"Temp/t", 50}});
}
Ref<ZVDNode> after() {
    return tree(
        {{"Apps/a", 1500}, {"Apps/b", 2048}, {"Logs/l", 2000}, {"Logs/moved", 300}, {"Others/kept", 7}});
}

TEST(Compare, EachNodeHasItsChangeAndTheGoneAreListed) {
    Ref<ZVDNode> now = after(), then = before();
    ScanComparison c(*now, *then);
    struct Case {
        std::vector<std::string> path;
        const char* change;
    };
    for (const Case& k :
         {Case{{}, "\u2212502 B"}, Case{{"Apps"}, "+2.5 kB"}, Case{{"Apps", "a"}, "+500 B"},
          Case{{"Apps", "b"}, "new"}, Case{{"Logs"}, "\u22122.6 kB"}, Case{{"Logs", "moved"}, "new"},
          Case{{"Others"}, "\u2212300 B"}, Case{{"Others", "kept"}, "0 B"}}) {
        const ZVDNode* n = now.get();
        for (const std::string& name : k.path)
            n = n->child(name);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(changeText(c.sizeBefore(*n), n->size()), k.change) << testing::PrintToString(k.path);
    }
    const auto* goneFromRoot = c.goneChildren(*now);
    ASSERT_NE(goneFromRoot, nullptr);
    ASSERT_EQ(goneFromRoot->size(), 1u);
    EXPECT_EQ((*goneFromRoot)[0].name, "Temp");
    EXPECT_EQ((*goneFromRoot)[0].size, 50u);
    ASSERT_NE(c.goneChildren(*now->child("Others")), nullptr);
    EXPECT_EQ(c.goneChildren(*now->child("Others"))->at(0).name, "moved");
    EXPECT_EQ(c.goneChildren(*now->child("Apps")), nullptr);
}

TEST(Compare, GrownMostListsTheDeepestNodeHoldingEachGrowth) {
    Ref<ZVDNode> now = after(), then = before();
    ScanComparison c(*now, *then);
    std::vector<std::string> got;
    for (const ScanComparison::Growth& g : c.grownMost(*now, 10))
        got.push_back(g.path + " " + std::to_string(g.growth()));
    // Apps grew by both its children, so it is listed beside them; Logs
    // shrank, but its new "moved" is growth.
    EXPECT_EQ(got, (std::vector<std::string>{"Apps 2548", "Apps/b 2048", "Apps/a 500", "Logs/moved 300"}));
    EXPECT_EQ(c.grownMost(*now, 2).size(), 2u);
    EXPECT_EQ(c.grownMost(*now, 2)[1].path, "Apps/b");
    // One grown file deep down: only it, not the folders that hold it.
    Ref<ZVDNode> deeper = tree({{"Apps/a", 1000},
                                {"Logs/l", 5000},
                                {"Others/moved", 300},
                                {"Others/kept", 7},
                                {"Temp/t", 50},
                                {"Temp/u/v/w", 10}});
    ScanComparison d(*deeper, *then);
    ASSERT_EQ(d.grownMost(*deeper, 10).size(), 1u);
    EXPECT_EQ(d.grownMost(*deeper, 10)[0].path, "Temp/u/v/w");
    EXPECT_FALSE(d.grownMost(*deeper, 10)[0].before);
}

TEST(Compare, TheReportHasAChangeColumnAndTheJsonADeltaMember) {
    foundation::setDecimalMarkOverride(".");
    Ref<ZVDNode> now = after(), then = before();
    ScanComparison c(*now, *then);
    EXPECT_EQ(captured([&](std::FILE* f) { writeReport(f, *now, 0, 2, &c); }),
              "Disk\n"
              "5.7 kB used out of 0 B\n"
              "Change since the earlier scan: \u2212502 B\n"
              "  Apps     3.5 kB   60.6%  +2.5 kB\n"
              "    b        2 kB   57.7%      new\n"
              "    a      1.5 kB   42.3%   +500 B\n"
              "  Logs     2.2 kB   39.3%  \u22122.6 kB\n"
              "    l        2 kB     87%  \u22122.9 kB\n"
              "    moved   300 B     13%      new\n"
              "  Others      7 B    0.1%   \u2212300 B\n"
              "    kept      7 B    100%      0 B\n"
              "    moved     0 B      0%     gone\n"
              "  Temp        0 B      0%     gone\n");
    foundation::setDecimalMarkOverride("");
    Json doc = JsonReader::parse(captured([&](std::FILE* f) { writeJson(f, *now, nullptr, &c); }));
    EXPECT_EQ(doc["delta"].integer, -502);
    const Json& apps = doc["children"].array[0];
    EXPECT_EQ(apps["name"].string, "Apps");
    EXPECT_EQ(apps["children"].array[0]["delta"].string, "new");
    EXPECT_EQ(doc["children"].array[1]["delta"].integer, -2700);
    ASSERT_EQ(doc["gone"].array.size(), 1u);
    EXPECT_EQ(doc["gone"].array[0]["name"].string, "Temp");
    EXPECT_EQ(doc["gone"].array[0]["size"].integer, 50);
    // Without a comparison the document is as before.
    EXPECT_EQ(captured([&](std::FILE* f) { writeJson(f, *now); }).find("delta"), std::string::npos);
}

TEST(CompareProgram, ALoadedScanAgainstAnEarlierOne) {
    TempTree t;
    t.file("/private/var/mobile/Library/Logs/a.log", 3000);
    t.file("/usr/bin/gone", 500);
    t.symlink("private/var", "/var");
    TempTree outside;
    std::string earlier = outside.root() + "/earlier.json", later = outside.root() + "/later.json";
    std::ofstream(earlier) << runDiskpie({"--json", "--root", t.root()}).out;
    t.file("/private/var/mobile/Library/Logs/a.log", 9000);
    std::remove(t.host("/usr/bin/gone").c_str());
    std::ofstream(later) << runDiskpie({"--json", "--root", t.root()}).out;
    ProgramResult scanned = runDiskpie({"--root", t.root(), "--report", "--compare", earlier});
    ProgramResult loaded = runDiskpie({"--load", later, "--report", "--compare", earlier});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, scanned.out);
    EXPECT_NE(loaded.out.find("Change since the earlier scan: +5.4 kB\n"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.out.find("  Operating System     0 B      0%     gone\n"), std::string::npos)
        << loaded.out;
    ProgramResult bad = runDiskpie({"--load", later, "--report", "--compare", t.root() + "/none.json"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("cannot load " + t.root() + "/none.json: No such file"), std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.out, "");
}

} // namespace
