// The command line: options, their errors (a message and status 2), help and
// version, and a device root that is missing or not a directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

struct GoodCase {
    std::vector<std::string> args;
    Options::Mode mode;
    std::string root;
    int depth;
};

TEST(CommandLine, ParsesGoodOptions) {
    using M = Options::Mode;
    const GoodCase cases[] = {
        {{}, M::Default, "/", 1},
        {{"--json"}, M::Json, "/", 1},
        {{"--json", "--json"}, M::Json, "/", 1},
        {{"--report"}, M::Report, "/", 1},
        {{"--report", "--depth", "3"}, M::Report, "/", 3},
        {{"--depth=0", "--report"}, M::Report, "/", 0},
        {{"--root", "/mnt/dev", "--json"}, M::Json, "/mnt/dev", 1},
        {{"--root=/mnt/dev"}, M::Default, "/mnt/dev", 1},
        {{"--root", "a", "--root", "b"}, M::Default, "b", 1},
        // A plain argument is the device root, as --root gives it.
        {{"/mnt/dev"}, M::Default, "/mnt/dev", 1},
        {{"--json", "tree"}, M::Json, "tree", 1},
        {{"--root", "a", "b"}, M::Default, "b", 1},
        {{"--report", "--", "-odd", "--depth"}, M::Report, "--depth", 1},
        {{"--help"}, M::Help, "/", 1},
        {{"--json", "--help", "--bogus"}, M::Help, "/", 1},
        {{"--version"}, M::Version, "/", 1},
    };
    for (const GoodCase& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        ParsedOptions p = parseOptions(c.args);
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.options.mode, c.mode);
        EXPECT_EQ(p.options.root, c.root);
        EXPECT_EQ(p.options.depth, c.depth);
    }
}

TEST(CommandLine, RejectsBadOptionsWithAMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"-j"},
        {""},
        {"--", ""},
        {"--root"},
        {"--root="},
        {"--depth"},
        {"--depth", "-1"},
        {"--depth", "abc"},
        {"--depth", "3x"},
        {"--depth", ""},
        {"--depth", "99999999999999999999"},
        {"--depth=", "1"},
        {"--json", "--report"},
        {"--report", "--json"},
        {"--help=yes"},
        {"--json=1"},
        {"--load"},
        {"--load", "a.json", "--root", "/tmp"},
        {"--load", "a.json", "--delete", "Others/x"},
        {"--load", "a.json", "--disk-usage"},
        {"--load", "-", "--compare", "-"},
        {"--compare", "a.json", "--tui"},
        {"--export-ncdu"},
    };
    for (const auto& args : cases) {
        std::string label;
        for (const auto& a : args)
            label += a + " ";
        EXPECT_NE(parseOptions(args).error, "") << label;
    }
}

TEST(CommandLine, HelpAndVersion) {
    ProgramResult help = runDiskpie({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: diskpie")) << help.out;
    for (const char* option : {"--root", "--json", "--report", "--depth", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    ProgramResult version = runDiskpie({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("diskpie ")) << version.out;
    EXPECT_TRUE(version.out.ends_with("\n"));
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, WrongUseExitsWithStatusTwo) {
    TempTree tree;
    tree.file("/plain", 1);
    struct Case {
        std::vector<std::string> args;
        std::string inMessage;
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--json", "stray"}, "stray"},
        {{"--depth", "-2", "--report"}, "-2"},
        {{"--depth", "many", "--report"}, "many"},
        {{"--report", "--depth"}, "--depth"},
        {{"--json", "--root", tree.host("/missing")}, tree.host("/missing")},
        {{"--json", "--root", tree.host("/plain")}, "not a directory"},
        {{"--json", "--root"}, "--root"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        ProgramResult r = runDiskpie(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("diskpie: ")) << r.err;
        EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
}

TEST(CommandLine, APlainArgumentIsTheDeviceRoot) {
    TempTree tree;
    tree.file("/a/f", 1536);
    tree.file("/b/g", 100);
    ProgramResult plain = runDiskpie({"--report", tree.root()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ProgramResult option = runDiskpie({"--report", "--root", tree.root()});
    EXPECT_EQ(plain.out, option.out);
    EXPECT_TRUE(plain.out.starts_with("Disk\n1.6 kB used out of ")) << plain.out;
}

TEST(CommandLine, NoOptionPrintsTheReportWithoutADisplay) {
    TempTree tree;
    tree.file("/a/f", 1536);
    RunOptions run;
    run.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    run.env = {{"LC_ALL", "C"}};
    ProgramResult r = runDiskpie({"--root", tree.root()}, run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Disk\n1.5 kB used out of ")) << r.out;
    // One level, as --report gives by default.
    ProgramResult report = runDiskpie({"--report", "--root", tree.root()}, run);
    ASSERT_EQ(report.status, 0);
    EXPECT_TRUE(r.out.starts_with(report.out)) << r.out;
}

} // namespace
