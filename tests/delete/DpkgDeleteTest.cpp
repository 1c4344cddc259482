// Package removal with the real dpkg, on throwaway packages installed into a
// temporary device tree's own dpkg database (never this machine's).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

#include "delete/DeleteSupport.h"
#include "delete/DpkgDelete.h"
#include "model/ZVDNode.h"
#include "support/ChrootShell.h"
#include "support/LogCapture.h"

namespace {

TEST(DependencyMessage, FromTheDryRunsLines) {
    auto dependsLines = [](std::vector<std::string> names) {
        std::string text = "dpkg: dependency problems prevent removal of pkg:\n";
        for (const auto& n : names)
            text += " " + n + " depends on pkg (>= 1.0).\n";
        return text +
               "\ndpkg: error processing package pkg (--remove):\n dependency problems - not removing\n";
    };
    struct Case {
        std::string dryRun;
        std::string message;
    } cases[] = {
        {dependsLines({"a"}), "pkg is required by a"},
        {dependsLines({"a", "b"}), "pkg is required by a and b"},
        {dependsLines({"a", "b", "c"}), "pkg is required by a, b and c"},
        {dependsLines({"a", "b", "c", "d"}), "pkg is required by a, b, c and d"},
        {dependsLines({"a", "b", "c", "d", "e"}), "pkg is required by a, b, c, d and other packages"},
        {dependsLines({"a", "b", "c", "d", "e", "f", "g"}),
         "pkg is required by a, b, c, d and other packages"},
        {"\t   a depends on pkg.\r\n", "pkg is required by a"},
        {" a depends on pkg.\n a depends on pkg | x.\n", "pkg is required by a and a"},
        {"a depends-on pkg\nxdepends on pkg\n", "pkg could not be removed: a depends-on pkg"},
        // No dependant named: what dpkg said, its warnings passed over.
        {"dpkg: warning: failed to open configuration file '/root/.dpkg.cfg' for reading: Permission denied\n"
         "dpkg: error: requested operation requires superuser privilege\n",
         "pkg could not be removed: dpkg: error: requested operation requires superuser privilege"},
        {"", "pkg could not be removed: dpkg failed without saying why"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dependencyMessage("pkg", c.dryRun), c.message) << c.dryRun;
}

TEST(PackageName, OnlyNamesDpkgAccepts) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"foo", true},       {"lib-foo2.0+x", true},     {"Foo_Bar", true},
        {"foo:arm64", true}, {"foo:iphoneos-arm", true}, {"", false},
        {"-r", false},       {"--force-all", false},     {".foo", false},
        {"foo bar", false},  {"foo/bar", false},         {"foo:", false},
        {":arm", false},     {"foo:a:b", false},         {"foo\n", false},
        {"foo;rm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidPackageName(c.name), c.valid) << c.name;
}

class DpkgDelete : public DeviceTreeTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "installing the test packages needs root";
        DeviceTreeTest::SetUp();
    }
    void install(const std::vector<std::string>& names) { installPackages(tree, names); }
    std::string admin() const { return tree.host("/private/var/lib/dpkg"); }
    bool installed(const std::string& name) const {
        return runCommand({"dpkg-query", "--admindir=" + admin(), "-W", name}) == 0;
    }
    // The node the package classifier makes for a package.
    ZVDNode* packageNode(const std::string& name) {
        addNode(*root, "Cydia Packages/" + name + "/data", "/usr/share/" + name + "/data");
        return nodeAt("Cydia Packages/" + name);
    }
};

TEST_F(DpkgDelete, LonePackageIsRemoved) {
    install({"lone", "base", "user1"});
    LogCapture log;
    std::optional<std::string> error;
    EXPECT_TRUE(dpkgDeleteWithErrorString(*packageNode("lone"), &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(installed("lone"));
    EXPECT_FALSE(exists("/usr/share/lone/data"));
    EXPECT_TRUE(installed("base") && installed("user1"));
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("DPKG Dry Run Output: ")) << lines[0];
    EXPECT_NE(lines[0].find("Would remove"), std::string::npos) << lines[0];
}

// The device's architectures are foreign to this machine's dpkg: a package
// is named without its qualifier, and dpkg removes it by that name.
TEST_F(DpkgDelete, DeviceArchitecturePackagesByTheirPlainNames) {
    TempTree debs;
    std::vector<std::string> built;
    for (const char* arch : {"iphoneos-arm", "iphoneos-arm64"}) {
        PackageFields package;
        package.name = std::string("tool-") + arch;
        package.architecture = arch;
        package.files = {"/usr/bin/" + package.name};
        built.push_back(buildPackage(debs.root(), package));
    }
    installDebs(tree, built);
    for (const char* arch : {"iphoneos-arm", "iphoneos-arm64"}) {
        std::string name = std::string("tool-") + arch;
        addNode(*root, "Cydia Packages/" + name + "/usr/bin/" + name, "/usr/bin/" + name);
        std::optional<std::string> error;
        EXPECT_TRUE(dpkgDeleteWithErrorString(*nodeAt("Cydia Packages/" + name), &error))
            << error.value_or("");
        EXPECT_FALSE(installed(name)) << name;
        EXPECT_FALSE(exists("/usr/bin/" + name)) << name;
    }
}

// A rootless tree: its packages are removed from its own database, inside
// the tree; the tree's /var/jb link and every other package's files stay.
TEST_F(DpkgDelete, RootlessPackageIsRemovedInsideTheTree) {
    rootlessLayout(tree);
    TempTree debs;
    std::vector<std::string> built;
    for (const char* name : {"curl", "keep"}) {
        PackageFields package;
        package.name = name;
        package.architecture = "iphoneos-arm64";
        package.files = {std::string("/var/jb/usr/bin/") + name,
                         std::string("/var/jb/usr/share/") + name + "/x"};
        built.push_back(buildPackage(debs.root(), package));
    }
    installRootlessDebs(tree, built);
    const std::string prefix = kRootlessPrefix;
    ASSERT_TRUE(exists(prefix + "/usr/bin/curl"));
    addNode(*root, "Cydia Packages/curl" + prefix + "/usr/bin/curl", prefix + "/usr/bin/curl");
    std::optional<std::string> error;
    EXPECT_TRUE(dpkgDeleteWithErrorString(*nodeAt("Cydia Packages/curl"), &error)) << error.value_or("");
    EXPECT_FALSE(exists(prefix + "/usr/bin/curl"));
    EXPECT_FALSE(exists(prefix + "/usr/share/curl"));
    EXPECT_TRUE(exists(prefix + "/usr/bin/keep"));
    EXPECT_TRUE(exists(prefix + "/usr/share/keep/x"));
    EXPECT_TRUE(std::filesystem::is_symlink(tree.host("/private/var/jb")));
    EXPECT_EQ(std::filesystem::read_symlink(tree.host("/private/var/jb")), kRootlessPrefix);
    std::string rootlessAdmin = tree.host(prefix + "/var/lib/dpkg");
    EXPECT_NE(runCommand({"dpkg-query", "--admindir=" + rootlessAdmin, "-W", "curl"}), 0);
    EXPECT_EQ(runCommand({"dpkg-query", "--admindir=" + rootlessAdmin, "-W", "keep"}), 0);

    // A package in both databases is not guessed at.
    install({"lone"});
    PackageFields twin;
    twin.name = "lone";
    twin.architecture = "iphoneos-arm64";
    twin.files = {"/var/jb/usr/bin/lone"};
    installRootlessDebs(tree, {buildPackage(debs.root(), twin)});
    error.reset();
    EXPECT_FALSE(dpkgDeleteWithErrorString(*packageNode("lone"), &error));
    EXPECT_EQ(error.value_or(""),
              "lone is installed in both package databases of the device tree; nothing was removed");
    EXPECT_TRUE(installed("lone"));
    EXPECT_TRUE(exists(prefix + "/usr/bin/lone"));
}

TEST_F(DpkgDelete, DependantsStopTheRemoval) {
    install({"base", "user1", "user2", "user3", "user4", "user5"});
    std::optional<std::string> error;
    LogCapture log;
    EXPECT_FALSE(dpkgDeleteWithErrorString(*packageNode("base"), &error));
    ASSERT_TRUE(error);
    // Logged once, in the dry run's output: not again as the message.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("DPKG Dry Run Output: "));
    // Four of the five in dpkg's order, then the rest in words.
    EXPECT_TRUE(std::regex_match(
        *error, std::regex("base is required by (user[1-5], ){3}user[1-5] and other packages")))
        << *error;
    EXPECT_TRUE(installed("base"));
    EXPECT_TRUE(exists("/usr/share/base/data"));
}

TEST_F(DpkgDelete, LongDryRunIsCutAndStillWaitedFor) {
    install({"base", "wordy"});
    LogCapture log;
    std::optional<std::string> error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dpkgDeleteWithErrorString(*packageNode("base"), &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "base is required by wordy");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].size(), std::string("DPKG Dry Run Output: ").size() + 4095);
    EXPECT_TRUE(installed("base"));
}

// The caller's environment never reaches dpkg: a planted configuration in
// HOME would run its post-invoke command after the removal.
TEST_F(DpkgDelete, PlantedDpkgConfigurationNeverRuns) {
    install({"lone"});
    TempTree home;
    std::string marker = home.host("/ran");
    home.write("/.dpkg.cfg", "post-invoke=touch " + marker + "\npre-invoke=touch " + marker + "\n");
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.root().c_str(), 1);
    setenv("DPKG_ADMINDIR", "/nonexistent", 1);
    std::optional<std::string> error;
    bool removed = dpkgDeleteWithErrorString(*packageNode("lone"), &error);
    setenv("HOME", oldHome.c_str(), 1);
    unsetenv("DPKG_ADMINDIR");
    EXPECT_TRUE(removed) << error.value_or("");
    EXPECT_FALSE(installed("lone"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DpkgDelete, NameThatIsNoPackageNameRunsNothing) {
    install({"lone"});
    Ref<ZVDNode> node = ZVDNode::init();
    node->setName("--force-all");
    LogCapture log;
    std::optional<std::string> error;
    EXPECT_FALSE(dpkgDeleteWithErrorString(*node, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "--force-all is not a valid package name; nothing was run");
    for (const auto& line : log.lines())
        EXPECT_FALSE(line.starts_with("DPKG Dry Run Output")) << line;
    EXPECT_TRUE(installed("lone"));
}

// An absolute link in the copied tree: inside the device root it leads to a
// folder of the tree, on the host out of it. dpkg would remove the host's
// file; the removal is refused, naming the path.
TEST_F(DpkgDelete, ListedPathLeavingTheTreeIsRefused) {
    install({"app"});
    TempTree outside;
    std::string victim = outside.file("/Apps/Foo.app/Foo", 3);
    std::filesystem::remove_all(tree.host("/Applications"));
    tree.symlink(outside.host("/Apps"), "/Applications");
    std::optional<std::string> error;
    EXPECT_FALSE(dpkgDeleteWithErrorString(*packageNode("app"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error,
              "app was not removed: /Applications/Foo.app leads out of the device tree on this machine");
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_TRUE(installed("app"));
}

// A dpkg that dies of a signal has not removed the package: here a file
// size limit of 0 (the user's own, kept for the user's dpkg) ends it with
// SIGXFSZ as it writes its database.
TEST_F(DpkgDelete, SignalDeathIsAFailure) {
    install({"lone"});
    ZVDNode* node = packageNode("lone");
    int result = runAsNobody([&] {
        struct rlimit none {
            0, 0
        };
        if (setrlimit(RLIMIT_FSIZE, &none) != 0) return 2;
        std::optional<std::string> error;
        bool removed = dpkgDeleteWithErrorString(*node, &error);
        if (!removed && error && *error == "lone was not removed: dpkg was ended by signal 25 (SIGXFSZ)")
            return 0;
        fprintf(stderr, "removed %d, error '%s'\n", removed, error.value_or("").c_str());
        return 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(installed("lone"));
}

// dpkg's standard streams are its own: with diskpie's standard input and
// error closed, the removal still completes (no half-configured package).
TEST_F(DpkgDelete, ClosedStandardStreamsDoNotReachDpkg) {
    install({"lone"});
    ZVDNode* node = packageNode("lone");
    int result = runInChild([&] {
        close(0);
        close(2);
        std::optional<std::string> error;
        return dpkgDeleteWithErrorString(*node, &error) ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(installed("lone"));
    EXPECT_FALSE(exists("/usr/share/lone/data"));
}

// What dpkg says reaches standard error with its control characters escaped.
TEST_F(DpkgDelete, DpkgsOutputIsEscaped) {
    install({"escape"});
    const std::string folder = "/usr/share/escape/\x1b]0;PWNED-TITLE\x07\x1b[2J";
    tree.file(folder + "/left-behind", 1); // dpkg then says the folder is not empty
    giveToNobody(tree.host(folder + "/left-behind"));
    TempTree scratch;
    std::string errors = scratch.root() + "/stderr";
    ZVDNode* node = packageNode("escape");
    int result = runInChild([&] {
        if (!freopen(errors.c_str(), "w", stderr)) return 2;
        std::optional<std::string> error;
        return dpkgDeleteWithErrorString(*node, &error) ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    std::ifstream in(errors);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("/usr/share/escape/\\x1b]0;PWNED-TITLE\\x07\\x1b[2J"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
}

// Root under a device tree: no script of the tree runs as root. dpkg runs as
// the owner of the tree's package database (it cannot change root into the
// tree, so the script does not run at all); a database that root owns is
// refused. The tree holds a shell that a changed root could run.
TEST_F(DpkgDelete, RootNeverRunsTheTreesScripts) {
    install({"scripted"});
    copyShellInto(tree);
    struct Case {
        const char* name;
        uid_t owner;
        std::string error;
    } cases[] = {
        {"a database root owns", 0,
         "scripted was not removed: under a device tree dpkg never runs as root, and the tree's package "
         "database belongs to root"},
        {"a database nobody owns", kNobody, "scripted was not removed: dpkg exited with status 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(lchown(admin().c_str(), c.owner, c.owner), 0);
        std::optional<std::string> error;
        EXPECT_FALSE(dpkgDeleteWithErrorString(*packageNode("scripted"), &error));
        EXPECT_EQ(error.value_or(""), c.error);
        EXPECT_FALSE(exists("/postrm-ran")) << "the post-removal script ran";
    }
}

// Under a device tree dpkg logs nowhere: not in this machine's /var/log
// (a tmpfs of the test's own here, in a mount namespace).
TEST_F(DpkgDelete, NoLogOnThisMachine) {
    install({"lone"});
    ZVDNode* node = packageNode("lone");
    int result = runInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/var/log", "tmpfs", 0, nullptr) != 0)
            return 77;
        std::optional<std::string> error;
        if (!dpkgDeleteWithErrorString(*node, &error)) return 1;
        return std::filesystem::exists("/var/log/dpkg.log") ? 2 : 0;
    });
    if (result == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(installed("lone"));
}

} // namespace
