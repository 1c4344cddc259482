// The JSON document and the text report of a finished tree.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "export/JsonWriter.h"
#include "export/ReportText.h"
#include "export/TextReport.h"
#include "model/NodeInserter.h"
#include "model/SizeText.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/PathText.h"
#include "support/AddFile.h"
#include "support/Captured.h"
#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Disk: Apps (x 2000, y 1000), Logs (l 1536).
Ref<ZVDNode> fixture() {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    root->setSort(false);
    addFile(*root, "Logs/l", 1536, "/var/log/l");
    addFile(*root, "Apps/y", 1000, "/apps/y");
    addFile(*root, "Apps/x", 2000, "/apps/x");
    root->setSort(true);
    return root;
}

class Report : public ::testing::Test {
protected:
    void SetUp() override { foundation::setDecimalMarkOverride("."); }
    void TearDown() override { foundation::setDecimalMarkOverride(""); }
};

TEST_F(Report, JsonIsTheTreeInListingOrder) {
    Ref<ZVDNode> root = fixture();
    std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
    EXPECT_EQ(text, "{\"name\":\"Disk\",\"size\":4536,\"index\":0,\"children\":["
                    "{\"name\":\"Apps\",\"size\":3000,\"index\":1,\"children\":["
                    "{\"name\":\"x\",\"size\":2000,\"index\":1,\"filename\":\"/apps/x\"},"
                    "{\"name\":\"y\",\"size\":1000,\"index\":0,\"filename\":\"/apps/y\"}]},"
                    "{\"name\":\"Logs\",\"size\":1536,\"index\":0,\"children\":["
                    "{\"name\":\"l\",\"size\":1536,\"index\":0,\"filename\":\"/var/log/l\"}]}]}\n");
    // The root listed in creation order when its sort is false.
    root->setSort(false);
    Json doc = JsonReader::parse(captured([&](std::FILE* f) { writeJson(f, *root); }));
    ASSERT_EQ(doc["children"].array.size(), 2u);
    EXPECT_EQ(doc["children"].array[0]["name"].string, "Logs");
    EXPECT_EQ(doc["children"].array[1]["name"].string, "Apps");
}

TEST_F(Report, JsonMembersAndTypes) {
    Ref<ZVDNode> root = fixture();
    // A leaf that also has children keeps its filename next to them.
    addFile(*root, "Logs/l/rotated", 10, "/var/log/l.1");
    Json doc = JsonReader::parse(captured([&](std::FILE* f) { writeJson(f, *root); }));
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"name", "size", "index", "children"}));
    const Json& logs = doc["children"].array[1];
    EXPECT_EQ(logs.keys(), (std::vector<std::string>{"name", "size", "index", "children"}));
    const Json& l = logs["children"].array[0];
    EXPECT_EQ(l.keys(), (std::vector<std::string>{"name", "size", "index", "filename", "children"}));
    EXPECT_EQ(l["size"].integer, 1546);
    EXPECT_EQ(l["filename"].string, "/var/log/l");
    const Json& rotated = l["children"].array[0];
    EXPECT_EQ(rotated.keys(), (std::vector<std::string>{"name", "size", "index", "filename"}));
    EXPECT_EQ(rotated["size"].type, Json::Type::Integer);
}

TEST_F(Report, JsonLargeSizesAreExactIntegers) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "Big/a", UINT64_MAX, "/a");
    std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
    EXPECT_NE(text.find("\"size\":18446744073709551615"), std::string::npos) << text;
}

TEST_F(Report, JsonStringsAreEscapedAndValidUtf8) {
    struct Case {
        const char* label;
        std::string name;
        std::string expected; // after parsing
    };
    const Case cases[] = {
        {"quote and backslash", "a\"b\\c", "a\"b\\c"},
        {"control characters", "tab\there\nnl\x01", "tab\there\nnl\x01"},
        {"valid multibyte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"latin-1 byte", "caf\xE9", "caf" + kReplacement},
        {"two bad bytes", "x\xFF\xFEy", "x" + kReplacement + kReplacement + "y"},
        {"truncated sequence", "ab\xE2\x82", "ab" + kReplacement + kReplacement},
        {"overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        // Long runs are scanned eight bytes at a time: each kind of byte that
        // needs a look, deep inside such a run.
        {"past the first eight bytes",
         "0123456789\\0123456789\"0123456789\x1f"
         "0123456789\xC3\xA9"
         "0123456789\xFF"
         "0123456789\x7f",
         "0123456789\\0123456789\"0123456789\x1f"
         "0123456789\xC3\xA9"
         "0123456789" +
             kReplacement + "0123456789\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<ZVDNode> root = ZVDNode::init();
        root->setName("Disk");
        addFile(*root, "Top/" + c.name, 1, "/dir/" + c.name);
        std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
        EXPECT_TRUE(isValidUtf8(text));
        Json doc = JsonReader::parse(text);
        const Json& leaf = doc["children"].array[0]["children"].array[0];
        EXPECT_EQ(leaf["name"].string, c.expected);
        EXPECT_EQ(leaf["filename"].string, "/dir/" + c.expected);
    }
}

TEST_F(Report, JsonOfAVeryDeepTree) {
    // Written without recursion: 50,000 levels.
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    std::string path;
    for (int i = 0; i < 50000; ++i)
        path += i ? "/d" : "d";
    addFile(*root, path, 5, "/f");
    std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
    size_t opens = 0, closes = 0;
    for (size_t p = 0; (p = text.find("\"children\":[", p)) != std::string::npos; ++p)
        ++opens;
    for (size_t p = 0; (p = text.find("]}", p)) != std::string::npos; ++p)
        ++closes;
    EXPECT_EQ(opens, 50000u);
    EXPECT_EQ(closes, 50000u);
    std::string tail = "\"filename\":\"/f\"}";
    for (int i = 0; i < 50000; ++i)
        tail += "]}";
    EXPECT_TRUE(text.ends_with(tail + "\n"));
}

// A tree wide and large enough to be cut into many pieces rendered side by
// side: the document still lists every node once, in the tree's own order.
TEST_F(Report, JsonOfAWideTreeKeepsTheListingOrder) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (int folder = 0; folder < 60; ++folder)
        for (int file = 0; file < 400; ++file) {
            std::string name =
                "c" + std::to_string(folder) + "/d" + std::to_string(file % 7) + "/f" + std::to_string(file);
            addFile(*root, name, static_cast<uint64_t>(1 + (folder * 400 + file) % 997), "/" + name);
        }
    Json doc = JsonReader::parse(captured([&](std::FILE* f) { writeJson(f, *root); }));
    size_t seen = 0;
    std::function<void(const ZVDNode&, const Json&)> same = [&](const ZVDNode& node, const Json& json) {
        ++seen;
        ASSERT_EQ(json["name"].string, node.name());
        ASSERT_EQ(json["size"].integer, static_cast<int64_t>(node.size()));
        auto children = node.getNodes();
        if (children.empty()) {
            ASSERT_FALSE(json.has("children"));
            return;
        }
        ASSERT_EQ(json["children"].array.size(), children.size()) << node.name();
        for (size_t i = 0; i < children.size(); ++i)
            same(*children[i], json["children"].array[i]);
    };
    same(*root, doc);
    EXPECT_EQ(seen, 1u + 60 + 60 * 7 + 60 * 400);
}

// Files filed as the walk files them: the directory's atom and the file's
// name as the leaf's key, joined only when written.
TEST_F(Report, JsonFilenamesJoinTheDirectoryAndTheKey) {
    struct Case {
        const char* label;
        std::string directory, key;
        std::string expected;            // after parsing
        const char* shownName = nullptr; // set as the leaf's name, which the filename does not use
    };
    const Case cases[] = {
        {"plain", "/var/mobile", "notes.txt", "/var/mobile/notes.txt"},
        {"a leaf named other than its key", "/var/mobile", "notes.txt", "/var/mobile/notes.txt", "Notes"},
        {"the root folder", "/", "f", "/f"},
        {"quote, backslash and newline on both sides", "/a\"b\\", "c\\d\n", "/a\"b\\/c\\d\n"},
        {"a sequence cut at the end of the folder, a stray continuation byte starting the name", "/d\xE2\x82",
         "\x82x", "/d" + kReplacement + kReplacement + "/" + kReplacement + "x"},
        {"valid multibyte on both sides", "/caf\xC3\xA9", "\xE2\x82\xAC", "/caf\xC3\xA9/\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<ZVDNode> root = ZVDNode::init();
        root->setName("Disk");
        PathAtom* dir = PathAtom::make(nullptr, c.directory);
        root->addNodeInDirectory("Top/" + c.key, dir, 1);
        dir->release();
        if (c.shownName) root->getNodes()[0]->getNodes()[0]->setName(c.shownName);
        std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
        EXPECT_TRUE(isValidUtf8(text));
        Json doc = JsonReader::parse(text);
        const Json& leaf = doc["children"].array[0]["children"].array[0];
        EXPECT_EQ(leaf["name"].string, validUtf8(c.shownName ? std::string(c.shownName) : c.key));
        EXPECT_EQ(leaf["filename"].string, c.expected);
        EXPECT_EQ(leaf["filename"].string, validUtf8(root->getNodes()[0]->getNodes()[0]->filename()));
    }
}

// A directory's path built on its parent's, once a file of the parent has
// been written: joined and escaped as the whole path would be.
TEST_F(Report, JsonFilenamesOfASubdirectoryJoinItsParentsPath) {
    struct Case {
        const char* label;
        std::string parent, child;
        std::string expected; // the child's file, after parsing
    };
    const Case cases[] = {
        {"plain", "/var", "mobile", "/var/mobile/b"},
        {"the root folder", "/", "sub", "/sub/b"},
        {"a parent ending in a slash", "/a/", "c", "/a/c/b"},
        {"an empty parent", "", "x", "/x/b"},
        {"quote and backslash on both sides", "/a\"b", "c\\d", "/a\"b/c\\d/b"},
        {"a sequence cut at the end of the parent, a stray continuation byte starting the child",
         "/d\xE2\x82", "\x82x", "/d" + kReplacement + kReplacement + "/" + kReplacement + "x/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<ZVDNode> root = ZVDNode::init();
        root->setName("Disk");
        PathAtom* parent = PathAtom::make(nullptr, c.parent);
        PathAtom* child = PathAtom::make(parent, c.child);
        // The parent's file is the larger, so it is written first.
        root->addNodeInDirectory("Top/a", parent, 2);
        root->addNodeInDirectory("Top/b", child, 1);
        child->release();
        parent->release();
        std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
        EXPECT_TRUE(isValidUtf8(text));
        Json doc = JsonReader::parse(text);
        const Json& leaf = doc["children"].array[0]["children"].array[1];
        EXPECT_EQ(leaf["name"].string, "b");
        EXPECT_EQ(leaf["filename"].string, c.expected);
        EXPECT_EQ(leaf["filename"].string, validUtf8(root->getNodes()[0]->getNodes()[1]->filename()));
    }
}

// Counts in *seen the nodes of the subtree of root that the document
// matches object for object: name, size, index, filename and the children
// in listing order; stops at the first that differs.
void matchNodes(const ZVDNode& root, const Json& doc, size_t* seen) {
    std::vector<std::pair<const ZVDNode*, const Json*>> todo{{&root, &doc}};
    while (!todo.empty()) {
        auto [node, json] = todo.back();
        todo.pop_back();
        SCOPED_TRACE(node->name());
        ASSERT_EQ((*json)["name"].string, validUtf8(node->name()));
        ASSERT_EQ((*json)["size"].integer, static_cast<int64_t>(node->size()));
        ASSERT_EQ((*json)["index"].integer, static_cast<int64_t>(node->index()));
        ASSERT_EQ(json->has("filename"), node->hasFilename());
        if (node->hasFilename()) {
            ASSERT_EQ((*json)["filename"].string, validUtf8(node->filename()));
        }
        ++*seen;
        auto children = node->getNodes();
        ASSERT_EQ(json->has("children"), !children.empty());
        if (children.empty()) continue;
        ASSERT_EQ((*json)["children"].array.size(), children.size());
        for (size_t i = 0; i < children.size(); ++i)
            todo.emplace_back(children[i].get(), &(*json)["children"].array[i]);
    }
}

// A tree cut into many pieces: folders of one directory chain, a folder
// whose files come from forty directories in turn, a flat folder of
// thousands of files, whole-path files among them and many equal sizes.
// Every object is its node, children in listing order, with its filename.
TEST_F(Report, JsonOfAPiecedTreeIsTheTreeNodeForNode) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    std::vector<PathAtom*> dirs{PathAtom::make(nullptr, "/private/var")};
    std::vector<std::string> categories{"Others/private/var"};
    for (int d = 1; d < 60; ++d) {
        dirs.push_back(PathAtom::make(dirs[static_cast<size_t>(d / 3)], "d" + std::to_string(d)));
        categories.push_back(categories[static_cast<size_t>(d / 3)] + "/d" + std::to_string(d));
    }
    {
        ZVDNode::Inserter inserter(*root);
        for (size_t d = 0; d < dirs.size(); ++d)
            for (int f = 0; f < 40; ++f)
                inserter.addNodeInDirectory(categories[d] + "/f" + std::to_string(f), dirs[d],
                                            static_cast<uint64_t>(f % 4));
        for (int f = 0; f < 400; ++f)
            inserter.addNodeInDirectory("Mixed/m" + std::to_string(f), dirs[static_cast<size_t>(f % 40)],
                                        static_cast<uint64_t>(1000 - f));
        for (int f = 0; f < 3000; ++f)
            inserter.addNodeInDirectory("Flat/p" + std::to_string(f), dirs[7], static_cast<uint64_t>(f % 5));
    }
    for (int f = 0; f < 50; ++f)
        addFile(*root, "Flat/whole" + std::to_string(f), 2, "/var/whole/" + std::to_string(f));
    for (PathAtom* a : dirs)
        a->release();

    Json doc = JsonReader::parse(captured([&](std::FILE* f) { writeJson(f, *root); }));
    size_t seen = 0;
    matchNodes(*root, doc, &seen);
    // Disk; Others, Mixed and Flat; private, var and d1 to d59; the files.
    EXPECT_EQ(seen, 1u + 3 + 2 + 59 + 60 * 40 + 400 + 3000 + 50);
}

// Text longer than the writer's buffers: a chain of large folders whose
// names escape to six times their length (one run of literal text), and
// among many pieces' files some whose paths are longer than a buffer.
TEST_F(Report, JsonOfLongNamesAndPathsInAPiecedTree) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    std::string category;
    for (int level = 0; level < 40; ++level)
        category += std::string(200, '\x01') + std::to_string(level) + "/";
    // A path of about 40 KB, with a quote that escapes in each part.
    PathAtom* shallow = PathAtom::make(nullptr, "/short");
    PathAtom* deep = PathAtom::make(nullptr, "/deep");
    for (int d = 0; d < 200; ++d) {
        PathAtom* parent = deep;
        deep = PathAtom::make(parent, std::string(200, 'p') + "\"" + std::to_string(d));
        parent->release();
    }
    {
        ZVDNode::Inserter inserter(*root);
        for (int f = 0; f < 1500; ++f)
            inserter.addNodeInDirectory(category + "f" + std::to_string(f), f % 50 == 0 ? deep : shallow,
                                        static_cast<uint64_t>(f % 3));
    }
    shallow->release();
    deep->release();

    std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_TRUE(text.ends_with("]}\n"));
    size_t seen = 0;
    matchNodes(*root, JsonReader::parse(text), &seen);
    EXPECT_EQ(seen, 1u + 40 + 1500);
}

// Files of a chain of directories deeper than the writer looks for a path
// at hand, their paths longer than its inline room and its cache of
// directory paths: filed going up the chain (deepest first), down it, and
// to and fro, each piece on another thread. Each filename is still its
// whole path.
TEST_F(Report, JsonOfFilesAlongADeepChainOfDirectories) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    root->setSort(false);
    constexpr int kLevels = 1500;
    std::vector<PathAtom*> dirs{PathAtom::make(nullptr, "/t")};
    for (int level = 0; level < kLevels; ++level)
        dirs.push_back(PathAtom::make(dirs.back(), "level\"xxxxx" + std::to_string(level % 10)));
    {
        ZVDNode::Inserter inserter(*root);
        for (int level = 1; level <= kLevels; ++level)
            for (int f = 0; f < 2; ++f) {
                std::string name = "/f" + std::to_string(level) + "_" + std::to_string(f);
                // Sorted by size: the deepest first in Up, the shallowest first in Down.
                inserter.addNodeInDirectory("Up" + name, dirs[static_cast<size_t>(level)],
                                            static_cast<uint64_t>(level));
                inserter.addNodeInDirectory("Down" + name, dirs[static_cast<size_t>(level)],
                                            static_cast<uint64_t>(kLevels - level));
            }
        for (int f = 0; f < 500; ++f)
            inserter.addNodeInDirectory("Mixed/m" + std::to_string(f),
                                        dirs[static_cast<size_t>(f * 337 % (kLevels + 1))],
                                        static_cast<uint64_t>(f % 7));
    }
    for (PathAtom* a : dirs)
        a->release();
    root->setSort(true);

    std::string text = captured([&](std::FILE* f) { writeJson(f, *root); });
    size_t seen = 0;
    matchNodes(*root, JsonReader::parse(text), &seen);
    EXPECT_EQ(seen, 1u + 3 + 4 * kLevels + 500);
}

// Folders of a few hundred files each, under a root of thousands of nodes:
// a document of many pieces and some 300 KB.
Ref<ZVDNode> piecedTree() {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    PathAtom* dir = PathAtom::make(nullptr, "/private/var/mobile/Media");
    {
        ZVDNode::Inserter inserter(*root);
        for (int f = 0; f < 4000; ++f)
            inserter.addNodeInDirectory("Media/f" + std::to_string(f % 20) + "/file" + std::to_string(f), dir,
                                        static_cast<uint64_t>(f % 13));
    }
    dir->release();
    return root;
}

// The pieces go to the stream's descriptor: through a narrow pipe whose
// writes are cut short and interrupted by signals, the reader still gets
// the whole document, byte for byte.
TEST_F(Report, JsonThroughAnInterruptedPipeIsWhole) {
    Ref<ZVDNode> root = piecedTree();
    std::string expected = captured([&](std::FILE* f) { writeJson(f, *root); });
    ASSERT_GT(expected.size(), 200'000u);

    static std::atomic<int> caught{0};
    struct sigaction action {};
    action.sa_handler = [](int) { caught.fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked write returns early
    // The handler stays installed after the test: a signal sent to a thread
    // that has not run since is still pending, and the default action would
    // end the test program.
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::FILE* out = fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);

    // The signaller interrupts every thread but the reader and itself, so
    // whichever thread writes a piece is interrupted in the middle.
    std::atomic<bool> done{false};
    std::atomic<pid_t> readerId{0};
    std::string got;
    std::thread reader([&] {
        readerId = gettid();
        char buf[700];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n == 0) break;
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            // Slow enough that the writer mostly finds the pipe full.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    while (readerId.load() == 0)
        std::this_thread::yield();
    std::thread signaller([&] {
        pid_t self = gettid();
        while (!done.load()) {
            if (DIR* tasks = opendir("/proc/self/task")) {
                while (dirent* e = readdir(tasks)) {
                    pid_t tid = std::atoi(e->d_name);
                    if (tid > 0 && tid != self && tid != readerId.load()) tgkill(getpid(), tid, SIGUSR1);
                }
                closedir(tasks);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    writeJson(out, *root);
    EXPECT_EQ(std::fflush(out), 0);
    EXPECT_FALSE(std::ferror(out));
    done = true;
    signaller.join();
    std::fclose(out);
    reader.join();
    close(fds[0]);
    EXPECT_GT(caught.load(), 0);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A write that fails leaves the stream's error indicator set, as fwrite
// would: main reports the failure instead of success.
TEST_F(Report, JsonToAClosedPipeFailsTheStream) {
    Ref<ZVDNode> root = piecedTree();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    auto* oldPipe = signal(SIGPIPE, SIG_IGN);
    std::FILE* out = fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    writeJson(out, *root);
    int flushed = std::fflush(out);
    int error = errno;
    EXPECT_TRUE(flushed != 0 || std::ferror(out));
    EXPECT_TRUE(std::ferror(out));
    EXPECT_EQ(error, EPIPE);
    std::fclose(out);
    signal(SIGPIPE, oldPipe);
}

TEST_F(Report, TextReportToTheDepthAsked) {
    Ref<ZVDNode> root = fixture();
    const uint64_t disk = 1024ull * 1024 * 1024;
    struct Case {
        int depth;
        const char* text;
    };
    const Case cases[] = {
        {0, "Disk\n4.4 kB used out of 1 GB\n"},
        {1, "Disk\n4.4 kB used out of 1 GB\n"
            "  Apps  2.9 kB   66.1%\n"
            "  Logs  1.5 kB   33.9%\n"},
        {2, "Disk\n4.4 kB used out of 1 GB\n"
            "  Apps  2.9 kB   66.1%\n"
            "    x     2 kB   66.7%\n"
            "    y   1000 B   33.3%\n"
            "  Logs  1.5 kB   33.9%\n"
            "    l   1.5 kB    100%\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(captured([&](std::FILE* f) { writeReport(f, *root, disk, c.depth); }), c.text) << c.depth;
    }
    // Deeper than the tree: the same as its full depth.
    EXPECT_EQ(captured([&](std::FILE* f) { writeReport(f, *root, disk, 9); }), cases[2].text);
}

TEST_F(Report, TextReportOfAnEmptyScanAndOddNames) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    EXPECT_EQ(captured([&](std::FILE* f) { writeReport(f, *root, 0, 1); }), "Disk\n0 B used out of 0 B\n");
    addFile(*root, "Odd\xFF", 0, "/x");
    EXPECT_EQ(captured([&](std::FILE* f) { writeReport(f, *root, 0, 1); }),
              "Disk\n0 B used out of 0 B\n  Odd" + kReplacement + "  0 B      0%\n");
}

TEST_F(Report, TextReportColumnsLineUpAndTinySharesShowAsBelowATenth) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "Big/a", 1000000, "/a");
    addFile(*root, "caf\xC3\xA9/b", 1200, "/b"); // 0.12%: one character wide, two bytes
    addFile(*root, "tiny/c", 500, "/c");         // 0.05%
    addFile(*root, "empty/d", 0, "/d");
    const char* expected = "Disk\n978.2 kB used out of 0 B\n"
                           "  Big    976.6 kB   99.8%\n"
                           "  caf\xC3\xA9     1.2 kB    0.1%\n"
                           "  tiny      500 B   <0.1%\n"
                           "  empty       0 B      0%\n";
    EXPECT_EQ(captured([&](std::FILE* f) { writeReport(f, *root, 0, 1); }), expected);
    foundation::setDecimalMarkOverride(",");
    std::string comma = captured([&](std::FILE* f) { writeReport(f, *root, 0, 1); });
    EXPECT_NE(comma.find("  tiny      500 B   <0,1%\n"), std::string::npos) << comma;
}

TEST(ReportLineText, ControlsAreEscapedAndTheRestKept) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {
             Case{"plain caf\u00e9 \u65e5\u672c", "plain caf\u00e9 \u65e5\u672c"},
             Case{"a\x1b[2J\n\x7f", "a\\x1b[2J\\x0a\\x7f"},
             Case{"back\\slash", "back\\\\slash"},
             Case{"c1\u0085\u009f \u00a0", "c1\\x85\\x9f \u00a0"},
             // The bidirectional controls: marks, embeddings, overrides, isolates.
             Case{"invoice\u202Efdp.exe", "invoice\\u202efdp.exe"},
             Case{"\u061C\u200E\u200F\u202A\u202B\u202C\u202D",
                  "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d"},
             Case{"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
             // Their neighbours are kept: a dash, a narrow space, a word joiner, Arabic.
             Case{"\u2010\u202F\u2060\u2065\u061B\u0628", "\u2010\u202F\u2060\u2065\u061B\u0628"},
             // An override cut short is not valid UTF-8: replaced, not escaped.
             Case{"x\xE2\x80", "x" + kReplacement + kReplacement},
         }) {
        EXPECT_EQ(lineText(c.in), c.out) << c.in;
    }
}

TEST_F(Report, TextReportPadsNamesToABoundedWidth) {
    // A chain 300 levels deep beside a short name: the short lines line up
    // with each other, the deep ones push only their own sizes on.
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    std::string chain = "d";
    for (int i = 1; i < 300; ++i)
        chain += "/d";
    addFile(*root, "Apps/x", 2000, "/apps/x");
    addFile(*root, chain + "/bottom", 1000, "/deep");
    std::string text = captured([&](std::FILE* f) { writeReport(f, *root, 0, 400); });
    size_t lines = 0, alignedTail = 0;
    for (size_t start = text.find('\n', text.find('\n') + 1) + 1; start < text.size(); ++lines) {
        size_t end = text.find('\n', start);
        std::string_view line(text.data() + start, end - start);
        size_t nameEnd = line.find(' ', line.find_first_not_of(' '));
        // The columns after the name column: the same width on every line.
        size_t tail = line.size() - std::max<size_t>(nameEnd, 80);
        if (alignedTail == 0) alignedTail = tail;
        EXPECT_EQ(tail, alignedTail) << line.substr(0, 120);
        EXPECT_GE(line.size() - nameEnd, 2u + 6 + 2 + 6) << line.substr(0, 120);
        start = end + 1;
    }
    EXPECT_EQ(lines, 303u);
    EXPECT_NE(text.find("  Apps" + std::string(74, ' ') + "    2 kB   66.7%\n"), std::string::npos)
        << text.substr(0, 300);
}

TEST(ReportUtf8, ValidUtf8ReplacesEachBadByte) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"plain", "plain"}, Case{"\xC3\xA9", "\xC3\xA9"}, Case{"\xC3", kReplacement},
          Case{"a\x80z", "a" + kReplacement + "z"}, Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
          Case{"\xF0\x9F\x98", kReplacement + kReplacement + kReplacement}}) {
        EXPECT_EQ(validUtf8(c.in), c.out);
    }
}

TEST(ReportProgram, JsonOfADeviceTree) {
    TempTree tree;
    tree.file("/private/var/mobile/notes.txt", 300);
    tree.file("/usr/bin/tool", 1200);
    tree.file("/odd\xFF/name", 5);
    tree.symlink("private/var", "/var");
    tree.file("/.file", 1000000);
    ProgramResult r = runDiskpie({"--json", "--root", tree.root()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isValidUtf8(r.out));
    Json doc = JsonReader::parse(r.out);
    EXPECT_EQ(doc["name"].string, "Disk");
    EXPECT_EQ(doc["size"].integer, 1505);
    EXPECT_EQ(doc["index"].integer, 0);
    EXPECT_FALSE(doc.has("filename"));
    std::map<std::string, int64_t> leaves = leavesOf(doc);
    EXPECT_EQ(leaves, (std::map<std::string, int64_t>{{"/private/var/mobile/notes.txt", 300},
                                                      {"/usr/bin/tool", 1200},
                                                      {"/odd" + kReplacement + "/name", 5}}));
    // Children largest first once the scan has finished, with their sums.
    int64_t previous = INT64_MAX, sum = 0;
    for (const auto& c : doc["children"].array) {
        EXPECT_LE(c["size"].integer, previous);
        previous = c["size"].integer;
        sum += c["size"].integer;
    }
    EXPECT_EQ(sum, 1505);
}

TEST(ReportProgram, TextReportOfADeviceTree) {
    TempTree tree;
    tree.file("/a/one", 2048);
    tree.file("/b/two", 512);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(tree.root().c_str(), &vfs), 0);
    RunOptions run;
    run.env = {{"LC_ALL", "C"}};
    ProgramResult r = runDiskpie({"--report", "--root", tree.root(), "--depth", "3"}, run);
    ASSERT_EQ(r.status, 0) << r.err;
    foundation::setDecimalMarkOverride(".");
    std::string header =
        "Disk\n2.5 kB used out of " + sizeText(static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize) + "\n";
    foundation::setDecimalMarkOverride("");
    EXPECT_TRUE(r.out.starts_with(header)) << r.out;
    // Every line below the header is indented by two spaces per level.
    std::string rest = r.out.substr(header.size());
    size_t lines = 0;
    for (size_t p = 0; p < rest.size();) {
        size_t e = rest.find('\n', p);
        std::string line = rest.substr(p, e - p);
        size_t indent = line.find_first_not_of(' ');
        EXPECT_TRUE(indent == 2 || indent == 4 || indent == 6) << line;
        ++lines;
        p = e + 1;
    }
    EXPECT_GE(lines, 2u);
    EXPECT_NE(r.out.find("2 kB"), std::string::npos);
    EXPECT_NE(r.out.find("512 B"), std::string::npos);
}

TEST(ReportProgram, FailedOutputIsNotSuccess) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempTree tree;
    tree.file("/a/f", 100);
    RunOptions run;
    run.stdoutPath = "/dev/full";
    for (const char* mode : {"--json", "--report"}) {
        ProgramResult r = runDiskpie({mode, "--root", tree.root()}, run);
        EXPECT_NE(r.status, 0) << mode;
        EXPECT_NE(r.status, -1) << mode; // it exited, it did not crash
    }
}

TEST(UsedOutOf, BothSizesAsSizeText) {
    EXPECT_EQ(usedOutOf(1536, 1073741824), "1.5 kB used out of 1 GB");
    EXPECT_EQ(usedOutOf(0, 0), "0 B used out of 0 B");
}

} // namespace
