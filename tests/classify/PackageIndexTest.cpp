#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "classify/PackageIndex.h"
#include "classify/ScanIndexes.h"
#include "support/DeviceFixture.h"
#include "support/DevicePackages.h"
#include "support/LogCapture.h"

namespace {

using Index = std::map<std::string, std::string>;

Index indexContents(const ScanIndexes& indexes) {
    Index contents;
    indexes.packageIndex.forEach(
        [&](std::string_view path, const std::string& package) { contents.emplace(path, package); });
    return contents;
}

bool haveRealDpkg() {
    return access("/usr/bin/dpkg", X_OK) == 0;
}

class PackageIndexTest : public DeviceTest {
protected:
    // A stand-in dpkg first on PATH. listing is the "-l" output; listOne is a
    // shell function body printing the list of package "$1"; batch decides
    // what several names at once give ("lists": each list, separated by
    // empty lines, as the real tool does).
    std::unique_ptr<ScopedEnv> fakeDpkg(const std::string& listing, const std::string& listOne,
                                        const std::string& batch = "lists") {
        logFile = commandFolder.path().string() + "/calls.log";
        std::string listingFile = commandFolder.path().string() + "/listing.txt";
        std::ofstream(listingFile, std::ios::binary) << listing;
        std::string script =
            "#!/bin/sh\n"
            "printf '%s\\n' \"LC_ALL=${LC_ALL-unset} LANGUAGE=${LANGUAGE-unset} $*\" >> '" +
            logFile +
            "'\n"
            "while :; do case \"$1\" in --root=*|--admindir=*) shift;; *) break;; esac; done\n"
            "list_one() {\n" +
            listOne +
            "\n}\n"
            "if [ \"$1\" = -l ]; then cat '" +
            listingFile +
            "'; exit 0; fi\n"
            "shift; [ \"$1\" = -- ] && shift\n"
            "if [ $# -eq 1 ]; then list_one \"$1\"; exit $?; fi\n";
        if (batch == "lists")
            script += "first=1; for p in \"$@\"; do [ $first = 1 ] || echo; first=0; list_one \"$p\"; done\n";
        else
            script += batch + "\n";
        return standIn("dpkg", script);
    }
    std::vector<std::string> calls() const {
        std::ifstream in(logFile);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    static std::string header() {
        return "Desired=Unknown/Install/Remove/Purge/Hold\n"
               "| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend\n"
               "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n"
               "||/ Name           Version      Architecture Description\n"
               "+++-==============-============-============-=================================\n";
    }
    std::string logFile;
};

class RealDpkgTest : public PackageIndexTest, public ::testing::WithParamInterface<PackageListing> {
protected:
    void writeFixture() {
        tree.file("/bin/ls", 10);
        tree.file("/bin/shared", 10);
        tree.file("/private/var/lib/alpha/data", 10);
        tree.file("/private/var/lib/beta.conf", 10);
        // dpkg lists installed paths, through /var and including directories.
        writeDpkgDatabase({{"alpha",
                            {"/.", "/bin", "/bin/ls", "/bin/shared", "/var/lib/alpha", "/var/lib/alpha/data",
                             "/usr/share/missing"}},
                           {"beta", {"/bin/shared", "/var/lib/beta.conf"}}});
    }
    const Index expected{{"/", "alpha"},
                         {"/bin", "alpha"},
                         {"/bin/ls", "alpha"},
                         {"/bin/shared", "beta"},
                         {"/private/var/lib/alpha", "alpha"},
                         {"/private/var/lib/alpha/data", "alpha"},
                         {"/private/var/lib/beta.conf", "beta"}};
};

TEST_P(RealDpkgTest, IndexesCanonicalPathsLaterPackageWins) {
    if (!haveRealDpkg()) GTEST_SKIP() << "dpkg is not installed";
    writeFixture();
    LogCapture log;
    buildPackageIndex(indexes, GetParam());
    EXPECT_EQ(indexContents(indexes), expected);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_EQ(classifyPackageFile(indexes, "/bin/ls"), "Cydia Packages/alpha/bin/ls");
    EXPECT_EQ(classifyPackageFile(indexes, "/private/var/lib/alpha/data"),
              "Cydia Packages/alpha/private/var/lib/alpha/data");
    EXPECT_EQ(classifyPackageFile(indexes, "/bin/shared"), "Cydia Packages/beta/bin/shared");
    EXPECT_EQ(classifyPackageFile(indexes, "/var/lib/alpha/data"), std::nullopt);
    EXPECT_EQ(classifyPackageFile(indexes, "/bin/LS"), std::nullopt);
    EXPECT_EQ(classifyPackageFile(indexes, "/bin/cat"), std::nullopt);
}

// A copied tree whose /var is an absolute link still finds its database.
TEST_P(RealDpkgTest, AbsoluteVarLinkResolvedInsideTheRoot) {
    if (!haveRealDpkg()) GTEST_SKIP() << "dpkg is not installed";
    std::filesystem::remove(tree.host("/var"));
    tree.symlink("/private/var", "/var");
    writeFixture();
    buildPackageIndex(indexes, GetParam());
    EXPECT_EQ(indexContents(indexes), expected);
}

// A rootless tree's own database, beside the device's: its lists name paths
// under /var/jb, which resolve through the tree's absolute /var/jb link to
// the prefix folder; packages of the device's architecture go by their
// plain names.
TEST_P(RealDpkgTest, RootlessDatabaseBesideTheDevicesOwn) {
    if (!haveRealDpkg()) GTEST_SKIP() << "dpkg is not installed";
    writeFixture();
    rootlessLayout(tree);
    TempTree debs;
    PackageFields curl;
    curl.name = "curl";
    curl.architecture = "iphoneos-arm64";
    curl.description = "Werkzeug f\xc3\xbc"
                       "r \xc3\x9c"
                       "bertragungen";
    curl.files = {"/var/jb/usr/bin/curl"};
    installRootlessDebs(tree, {buildPackage(debs.root(), curl)});
    buildPackageIndex(indexes, GetParam());
    Index want = expected;
    const std::string prefix = kRootlessPrefix;
    for (const auto& p : {prefix, prefix + "/usr", prefix + "/usr/bin", prefix + "/usr/bin/curl"})
        want[p] = "curl";
    // "/." and "/var" of the rootless list: the tree's own folders.
    want["/"] = "curl";
    want["/private/var"] = "curl";
    EXPECT_EQ(indexContents(indexes), want);
    EXPECT_EQ(classifyPackageFile(indexes, prefix + "/usr/bin/curl"),
              "Cydia Packages/curl" + prefix + "/usr/bin/curl");
}

INSTANTIATE_TEST_SUITE_P(Listing, RealDpkgTest,
                         ::testing::Values(PackageListing::Batched, PackageListing::OneAtATime),
                         [](const auto& param) {
                             return param.param == PackageListing::Batched ? std::string("Batched")
                                                                           : std::string("OneAtATime");
                         });

TEST_F(PackageIndexTest, RootAdminDirAndUntranslatedEnvironment) {
    ScopedEnv language("LANGUAGE", "de:en");
    ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");
    tree.file("/bin/ls");
    tree.dir("/private/var/lib/dpkg");
    auto path = fakeDpkg(header() + "ii  foo  1.0-1  all  test\n", "echo /bin/ls");
    buildPackageIndex(indexes);
    std::string roots = "--root=" + tree.root() + " --admindir=" + tree.root() + "/private/var/lib/dpkg";
    std::vector<std::string> expectedCalls{"LC_ALL=C LANGUAGE=unset " + roots + " -l",
                                           "LC_ALL=C LANGUAGE=unset " + roots + " -L -- foo"};
    EXPECT_EQ(calls(), expectedCalls);
    EXPECT_EQ(indexContents(indexes), (Index{{"/bin/ls", "foo"}}));
    EXPECT_STREQ(getenv("LANGUAGE"), "de:en");
}

TEST_F(PackageIndexTest, NoRuleLineIndexesNothing) {
    tree.file("/bin/ls");
    auto path = fakeDpkg("Desired=Unknown\nii  foo  1.0  all  x\n", "echo /bin/ls");
    buildPackageIndex(indexes);
    EXPECT_TRUE(indexContents(indexes).empty());
    EXPECT_EQ(calls().size(), 1u); // "-l" alone
}

TEST_F(PackageIndexTest, PackageLinesTakeTheThirdPieceInListingOrder) {
    for (const char* f : {"/bin/ls", "/bin/a", "/bin/z", "/bin/c", "/bin/curl", "/bin/two32", "/bin/two64"})
        tree.file(f);
    // A package-like line in the header, a non-ASCII description (kept), a
    // non-ASCII name and a line of two pieces (dropped); zeta is listed
    // before alpha and both own /bin/ls. The device's architectures are
    // foreign here: a name qualified by one goes without it, unless two
    // architectures of the package make it ambiguous.
    std::string listing = "ii  header  0  all  before the rule\n" + header() +
                          "ii  zeta  1.0  all  z\n"
                          "ii  accented  1.0  all  tool \xe2\x80\x94 binary\n"
                          "ii  caf\xc3\xa9  1.0  all  x\n"
                          "ii short\n"
                          "ii  curl:iphoneos-arm 7.0  iphoneos-arm curl\n"
                          "ii  two:iphoneos-arm  1.0  iphoneos-arm a\n"
                          "ii  two:iphoneos-arm64 1.0  iphoneos-arm64 b\n"
                          "ii  alpha  1.0  all  a\n";
    auto path = fakeDpkg(listing, "case \"$1\" in zeta) printf '/bin/ls\\n/bin/z\\n';;"
                                  " alpha) printf '/bin/ls\\n/bin/a\\n';; accented) echo /bin/c;;"
                                  " curl) echo /bin/curl;; two:iphoneos-arm) echo /bin/two32;;"
                                  " two:iphoneos-arm64) echo /bin/two64;; *) echo /bin/ls;; esac");
    buildPackageIndex(indexes);
    EXPECT_EQ(indexContents(indexes), (Index{{"/bin/a", "alpha"},
                                             {"/bin/c", "accented"},
                                             {"/bin/curl", "curl"},
                                             {"/bin/ls", "alpha"},
                                             {"/bin/two32", "two:iphoneos-arm"},
                                             {"/bin/two64", "two:iphoneos-arm64"},
                                             {"/bin/z", "zeta"}}));
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_TRUE(calls()[1].ends_with(" -L -- zeta accented curl two:iphoneos-arm two:iphoneos-arm64 alpha"))
        << calls()[1];
}

// When the batched listing cannot be trusted, each package is listed alone
// and the index is the same.
TEST_F(PackageIndexTest, UntrustedBatchFallsBackToOnePerPackage) {
    tree.file("/bin/a");
    tree.file("/bin/b");
    tree.file("/bin/both");
    std::string listing = header() + "ii  pa  1  all  a\nii  pb  1  all  b\n";
    std::string listOne = "echo /bin/both; echo \"/bin/${1#p}\"; echo \"dpkg-query: warning: about $1\" >&2";
    const Index expected{{"/bin/a", "pa"}, {"/bin/b", "pb"}, {"/bin/both", "pb"}};
    struct Case {
        const char* what;
        std::string batch;
    } cases[] = {
        {"fails", "echo dpkg-query: error >&2; exit 1"},
        {"lists not separated", "for p in \"$@\"; do list_one \"$p\"; done"},
        {"one list too many", "for p in \"$@\"; do list_one \"$p\"; echo; done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = fakeDpkg(listing, listOne, c.batch);
        std::filesystem::remove(logFile);
        buildPackageIndex(indexes);
        EXPECT_EQ(indexContents(indexes), expected);
        auto made = calls();
        ASSERT_EQ(made.size(), 4u);
        EXPECT_TRUE(made[2].ends_with(" -L -- pa")) << made[2];
        EXPECT_TRUE(made[3].ends_with(" -L -- pb")) << made[3];
    }
}

TEST_F(PackageIndexTest, ListingsLongerThanAPipeBuffer) {
    tree.file("/bin/last");
    // About 1 MB of "-l" listing, and a file list of 2 MB before the one
    // line that counts.
    std::string listing = header();
    for (int i = 0; i < 20000; ++i)
        listing += "ii  pkg" + std::to_string(i) + "  1.0  all  filler description\n";
    auto path = fakeDpkg(
        listing, "[ \"$1\" = pkg19999 ] || { echo /usr/missing; return 0; }; "
                 "i=0; while [ $i -lt 30000 ]; do echo /usr/share/doc/missing/file-with-a-longish-name-$i; "
                 "i=$((i+1)); done; echo /bin/last/x; echo /bin/last");
    LogCapture log;
    buildPackageIndex(indexes);
    EXPECT_EQ(indexContents(indexes), (Index{{"/bin/last", "pkg19999"}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed resolving /bin/last/x"});
}

TEST_F(PackageIndexTest, UnresolvablePathsAndTextAreLogged) {
    tree.file("/bin/ls");
    tree.symlink("loop2", "/bin/loop1");
    tree.symlink("loop1", "/bin/loop2");
    std::string badName = "/bin/caf\xe9";
    tree.file(badName);
    std::string line = "ii  foo  1.0-1  all  test";
    auto path =
        fakeDpkg(header() + line + "\n", "printf '/bin/ls/x\\n/bin/loop1\\n/bin/missing\\n/bin/caf\\351\\n"
                                         "relative message line\\n/bin/ls\\n'");
    LogCapture log;
    buildPackageIndex(indexes);
    EXPECT_EQ(indexContents(indexes), (Index{{"/bin/ls", "foo"}}));
    std::vector<std::string> expected{"Failed resolving /bin/ls/x", "Failed resolving /bin/loop1",
                                      "Exception while parsing dpkg. (" + line + ", " + badName + ")"};
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(PackageIndexTest, MissingToolIndexesNothing) {
    ScopedEnv path("PATH", commandFolder.path().c_str());
    tree.file("/bin/ls");
    buildPackageIndex(indexes);
    EXPECT_TRUE(indexes.packageIndex.empty());
    EXPECT_EQ(classifyPackageFile(indexes, "/bin/ls"), std::nullopt);
}

// The compact table: every path keeps its latest owner through the table's
// growth, and nothing else is found, not even a prefix or an extension of
// a path it holds.
TEST(PackageIndexTableTest, LatestOwnerOfEveryPathAcrossGrowth) {
    PackageIndex index;
    EXPECT_EQ(index.find("/a"), nullptr);
    Index want;
    for (int i = 0; i < 5000; ++i) {
        std::string path = "/p/" + std::to_string(i);
        index.set(path, "pkg" + std::to_string(i % 7));
        want[path] = "pkg" + std::to_string(i % 7);
    }
    for (int i = 0; i < 5000; i += 3) {
        index.set("/p/" + std::to_string(i), "late");
        want["/p/" + std::to_string(i)] = "late";
    }
    EXPECT_EQ(index.size(), want.size());
    for (const auto& [path, package] : want) {
        const std::string* found = index.find(path);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(*found, package) << path;
    }
    for (const char* absent : {"/p/5000", "/p/", "/p", "/p/1x", "/p/10/", "", "/q/1"})
        EXPECT_EQ(index.find(absent), nullptr) << absent;
    Index contents;
    index.forEach(
        [&](std::string_view path, const std::string& package) { contents.emplace(path, package); });
    EXPECT_EQ(contents, want);
}

// The folder set answers most files without a look-up each; it must never
// hide a file the index holds, nor outlive the index it was made from.
TEST(PackageFoldersTest, OnlyFilesOfIndexedFoldersAreLookedUp) {
    ScanIndexes indexes;
    indexes.packageIndex = {{"/usr/lib/a.dylib", "alpha"}, {"/a", "top"}};
    indexes.packageFolders.build(indexes.packageIndex);
    struct Case {
        const char* path;
        std::optional<std::string> category;
    } cases[] = {
        {"/usr/lib/a.dylib", "Cydia Packages/alpha/usr/lib/a.dylib"},
        {"/usr/lib/b.dylib", std::nullopt},                           // an indexed folder, another file
        {"/usr/bin/a.dylib", std::nullopt},                           // the same name elsewhere
        {"/usr/lib/a.dylib", "Cydia Packages/alpha/usr/lib/a.dylib"}, // back again
        {"/usr/lib/sub/a.dylib", std::nullopt},                       // below an indexed folder
        {"/a", "Cydia Packages/top/a"},                               // in the root
        {"/b", std::nullopt},
        {"/usr/bin/a.dylib", std::nullopt}, // the last answer: its folder holds none
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyPackageFile(indexes, c.path), c.category) << c.path;

    // Made again from another index, one that holds that folder: the last
    // answer is not reused.
    indexes.packageIndex = {{"/usr/bin/other", "gamma"}};
    indexes.packageFolders.build(indexes.packageIndex);
    EXPECT_EQ(classifyPackageFile(indexes, "/usr/bin/other"), "Cydia Packages/gamma/usr/bin/other");
    EXPECT_EQ(classifyPackageFile(indexes, "/usr/lib/a.dylib"), std::nullopt);

    // Changed after the set was made: every file is looked up again.
    indexes.packageIndex.set("/opt/tool", "beta");
    EXPECT_EQ(classifyPackageFile(indexes, "/opt/tool"), "Cydia Packages/beta/opt/tool");
}

} // namespace
