// The readers classify the listings they read ahead of the walk, with the
// fixed chain only. Whatever they leave to the walk (names not cached yet,
// classifiers that throw or log), the scan must come out as if the walk had
// classified every file itself: the same tree, node for node and index for
// index, and the same log lines in the same order. A chain that is not the
// fixed one is classified by the walk alone, so it is the reference. On one
// CPU the walk reads, classifies ahead and inserts every folder itself, with
// no thread beside it, and on two it inserts what the readers read: the same
// must come out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "export/JsonWriter.h"
#include "scan/ScanSession.h"
#include "support/DeviceFixture.h"
#include "support/LogCapture.h"
#include "support/OnCpus.h"

namespace {

// The fixed chain's classifiers, but not the fixed chain itself.
ClassifierChain walkOnlyChain() {
    ClassifierChain chain = classifierChain();
    chain[7] = [](ScanIndexes&, const std::string& path) { return classifyOther(path); };
    return chain;
}

void dump(const ZVDNode& node, const std::string& indent, std::string& out) {
    out += indent + node.name() + " size=" + std::to_string(node.size()) +
           " index=" + std::to_string(node.index());
    if (node.hasFilename()) out += " file=" + node.filename();
    // The children in the order the tree visits them, which orders equal
    // sizes in every listing.
    if (node.childCount() > 0) {
        out += " visits";
        node.forEachChild([&](const ZVDNode& child) { out += " " + std::to_string(child.index()); });
    }
    out += '\n';
    for (const auto& child : node.getNodes())
        dump(*child, indent + "  ", out);
}

struct Scan {
    std::string tree;
    std::string json; // as --json writes it
    std::vector<std::string> log;
    uint64_t total = 0;
    std::map<std::string, int> opens; // device path -> openInRoot calls
};

// The device paths opened by path (the indexes' and classifiers' files)
// while a scan runs, on any thread.
std::mutex opensMutex;
std::map<std::string, int> opens;
void countOpen(std::string_view devicePath) {
    std::lock_guard lock(opensMutex);
    ++opens[std::string(devicePath)];
}

std::string jsonOf(const ZVDNode& root) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    writeJson(out, root);
    std::fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// What the scan must add up to, from the files themselves: every name's
// size, or each file's blocks once.
uint64_t expectedTotal(const std::string& hostRoot, bool diskUsage) {
    uint64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(hostRoot)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!diskUsage)
            total += static_cast<uint64_t>(st.st_size);
        else if (seen.insert({st.st_dev, st.st_ino}).second)
            total += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

class ScanAhead : public DeviceTest {
protected:
    Scan scan(const ClassifierChain& chain, bool diskUsage) {
        LogCapture capture;
        opens.clear();
        foundation::setOpenObserver(countOpen);
        ScanSession session("/", chain);
        session.setDiskUsage(diskUsage);
        session.run();
        foundation::setOpenObserver(nullptr);
        Scan s;
        s.opens = std::move(opens);
        dump(*session.root(), "", s.tree);
        s.json = jsonOf(*session.root());
        s.total = session.root()->size();
        s.log = capture.lines();
        return s;
    }

    // Apps of the three kinds a name comes from (a bundle's display name,
    // the metadata, the identifier), each with folders of files, some of
    // them larger than a reader's share of work; files the app classifiers
    // throw on; a property list refused with a log line; large folders of
    // attachments, whose category paths are not their folder's; a large
    // folder of hard links, whose second names lie in later pieces than
    // their first. More entries than the readers read ahead before the
    // indexes are built, so most are classified ahead.
    void buildTree() {
        const std::string legacy = "/private/var/mobile/Applications/";
        const std::string data = "/private/var/mobile/Containers/Data/Application/";
        std::string attachments = "BEGIN; CREATE TABLE attachment (filename TEXT, transfer_name TEXT);";
        for (int folder = 0; folder < 6; ++folder)
            for (int f = 0; f < 600; ++f) {
                std::string file = "/private/var/mobile/Library/SMS/Attachments/m" + std::to_string(folder) +
                                   "/a" + std::to_string(f);
                tree.file(file, static_cast<size_t>(f));
                attachments += "INSERT INTO attachment VALUES ('~" + file.substr(19) + "', 'sent " +
                               std::to_string(folder * 1000 + f) + ".jpg');";
            }
        writeDatabase("/private/var/mobile/Library/SMS/sms.db", attachments + "COMMIT;");
        for (int app = 0; app < 100; ++app) {
            std::string id = "APP" + std::to_string(app);
            // Names are looked for in the legacy folder; a data container's
            // app is named by its identifier.
            std::string root = (app % 3 != 2 ? legacy : data) + id;
            const std::string& bundles = root;
            switch (app % 4) {
            case 0:
                writePlist(bundles + "/Shown.app/Info.plist",
                           dict({{"CFBundleDisplayName", str(("Shown " + id).c_str())}}));
                break;
            case 1:
                writePlist(root + "/iTunesMetadata.plist", dict({{"itemName", str(("Item " + id).c_str())}}),
                           Form::Xml);
                break;
            case 2:
                // Refused before parsing (broken binary structure): logged when read.
                tree.write(bundles + "/Broken.app/Info.plist", "bplist00" + std::string(40, '\xff'));
                break;
            default:
                break; // named by its identifier
            }
            for (int folder = 0; folder < 6; ++folder)
                for (int f = 0; f < 8; ++f)
                    tree.file(root + "/Documents/d" + std::to_string(folder) + "/f" + std::to_string(f),
                              static_cast<size_t>(app * 7 + folder * 3 + f));
            if (app % 6 == 0)
                for (int f = 0; f < 700; ++f)
                    tree.file(root + "/Library/big/g" + std::to_string(f), static_cast<size_t>(f % 11));
        }
        // Too short for a container or legacy app path: the classifiers throw.
        for (int f = 0; f < 300; ++f)
            tree.file("/private/var/mobile/Containers/Data/loose" + std::to_string(f), 5);
        tree.file("/private/var/mobile/Applications/stray", 9);
        for (int f = 0; f < 600; ++f) {
            std::string first = tree.file("/links/big/a" + std::to_string(f), static_cast<size_t>(4096 + f));
            if (f % 3 == 0) {
                EXPECT_EQ(::link(first.c_str(), tree.host("/links/big/z" + std::to_string(f)).c_str()), 0);
            }
        }
        for (int folder = 0; folder < 200; ++folder)
            tree.file("/usr/share/s" + std::to_string(folder) + "/x", static_cast<size_t>(folder));
    }
};

TEST_F(ScanAhead, SameTreeAndLogLinesAsTheWalkAlone) {
    buildTree();
    for (bool diskUsage : {false, true}) {
        Scan reference = scan(walkOnlyChain(), diskUsage);
        // The premises: names from every source, throws and refusals logged.
        EXPECT_NE(reference.tree.find("Shown APP0"), std::string::npos);
        EXPECT_NE(reference.tree.find("Item APP1"), std::string::npos);
        EXPECT_NE(reference.tree.find(" APP3 size="), std::string::npos);
        EXPECT_NE(reference.tree.find("sent 5599.jpg"), std::string::npos);
        size_t raised = 0, refused = 0;
        for (const auto& line : reference.log) {
            raised += line.find("raised for file") != std::string::npos;
            refused += line.find("Property list") != std::string::npos;
        }
        EXPECT_EQ(raised, 301u);
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(reference.total, expectedTotal(tree.root(), diskUsage)) << "disk usage " << diskUsage;
        for (int round = 0; round < 4; ++round) {
            Scan ahead = scan(classifierChain(), diskUsage);
            EXPECT_EQ(ahead.tree, reference.tree) << "disk usage " << diskUsage << ", round " << round;
            EXPECT_EQ(ahead.json, reference.json) << "disk usage " << diskUsage << ", round " << round;
            EXPECT_EQ(ahead.log, reference.log) << "disk usage " << diskUsage << ", round " << round;
        }
        for (int cpus : {1, 2}) {
            OnCpus on(cpus);
            Scan few = scan(classifierChain(), diskUsage);
            EXPECT_EQ(few.tree, reference.tree) << "disk usage " << diskUsage << ", CPUs " << cpus;
            EXPECT_EQ(few.json, reference.json) << "disk usage " << diskUsage << ", CPUs " << cpus;
            EXPECT_EQ(few.log, reference.log) << "disk usage " << diskUsage << ", CPUs " << cpus;
        }
    }
}

// The container layout, where the readers name most apps themselves: bundle
// and data containers of apps named by a display name (found in the second
// bundle location), by their metadata, by their identifier, and apps whose
// broken property lists log when read. Spread over many folders, so that
// readers meet each app's files, and the same identifiers, at once.
TEST_F(ScanAhead, ContainerAppsNamedAheadGiveTheWalksJsonAndLogLines) {
    const std::string legacy = "/private/var/mobile/Applications/";
    const std::string bundles = "/private/var/mobile/Containers/Bundle/Application/";
    const std::string data = "/private/var/mobile/Containers/Data/Application/";
    for (int app = 0; app < 48; ++app) {
        std::string id = "C" + std::to_string(app);
        switch (app % 4) {
        case 0:
            // One bundle without a display name first, so the second location is read.
            writePlist(legacy + id + "/Old.app/Info.plist", dict({}));
            writePlist(bundles + id + "/Game.app/Info.plist",
                       dict({{"CFBundleDisplayName", str(("Game " + id).c_str())}}));
            break;
        case 1:
            writePlist(bundles + id + "/iTunesMetadata.plist",
                       dict({{"itemName", str(("Item " + id).c_str())}}));
            break;
        case 2:
            // Refused before parsing: logged each time it is read, by the walk only.
            tree.write(legacy + id + "/Broken.app/Info.plist", "bplist00" + std::string(40, '\xff'));
            writePlist(bundles + id + "/iTunesMetadata.plist",
                       dict({{"itemName", str(("Item " + id).c_str())}}));
            break;
        default:
            break; // named by its identifier
        }
        for (const std::string& side : {bundles + id + "/Game.app", data + id + "/Library"})
            for (int folder = 0; folder < 12; ++folder)
                for (int f = 0; f < 20; ++f)
                    tree.file(side + "/d" + std::to_string(folder) + "/f" + std::to_string(f),
                              static_cast<size_t>(app * 5 + folder + f));
    }
    Scan reference = scan(walkOnlyChain(), false);
    // The premises: names from every source, and the broken lists logged.
    EXPECT_NE(reference.json.find("Game C0"), std::string::npos);
    EXPECT_NE(reference.json.find("Item C1"), std::string::npos);
    EXPECT_NE(reference.json.find("Item C2"), std::string::npos);
    EXPECT_NE(reference.json.find("\"C3\""), std::string::npos);
    EXPECT_EQ(reference.log.size(), 12u);
    // Each app is looked up once, and not in a location whose listing lacks
    // it: nothing of C1's or C3's is opened in the legacy folder.
    EXPECT_EQ(reference.opens[legacy + "C2/Broken.app/Info.plist"], 1);
    EXPECT_EQ(reference.opens[bundles + "C2/iTunesMetadata.plist"], 1);
    for (const auto& [path, count] : reference.opens)
        for (const char* id : {"C1", "C3"})
            EXPECT_FALSE(path == legacy + id || path.starts_with(legacy + id + "/")) << path;
    for (int round = 0; round < 4; ++round) {
        Scan ahead = scan(classifierChain(), false);
        EXPECT_EQ(ahead.json, reference.json) << "round " << round;
        EXPECT_EQ(ahead.log, reference.log) << "round " << round;
        // The readers open nothing the walk alone would not, and nothing
        // more often: a look-up that logged is not done again by the walk.
        EXPECT_EQ(ahead.opens, reference.opens) << "round " << round;
    }
    for (int cpus : {1, 2}) {
        OnCpus on(cpus);
        Scan few = scan(classifierChain(), false);
        EXPECT_EQ(few.json, reference.json) << "CPUs " << cpus;
        EXPECT_EQ(few.log, reference.log) << "CPUs " << cpus;
        EXPECT_EQ(few.opens, reference.opens) << "CPUs " << cpus;
    }
}

TEST_F(ScanAhead, CancelDuringTheScanStopsIt) {
    buildTree();
    // Cancelled as soon as the first files are classified: the scan returns
    // with whole insertions only, every size the sum of what lies below.
    ScanSession session("/", classifierChain());
    std::thread canceller([&] {
        while (!session.cancelled() && session.progress().files == 0)
            std::this_thread::yield();
        session.cancel();
    });
    session.run();
    session.cancel();
    canceller.join();
    std::function<uint64_t(const ZVDNode&)> check = [&](const ZVDNode& n) -> uint64_t {
        auto children = n.getNodes();
        if (children.empty()) return n.size();
        uint64_t sum = 0;
        for (const auto& c : children)
            sum += check(*c);
        EXPECT_EQ(sum, n.size()) << n.name();
        return n.size();
    };
    check(*session.root());
    EXPECT_TRUE(session.finished());
}

} // namespace
