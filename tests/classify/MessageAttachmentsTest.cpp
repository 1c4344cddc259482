#include <gtest/gtest.h>
#include <map>
#include <random>

#include "classify/MessageAttachments.h"
#include "support/DeviceFixture.h"

namespace {

constexpr const char* kMessages = "/private/var/mobile/Library/SMS/sms.db";

struct Row {
    std::optional<std::string> filename;
    std::optional<std::string> transferName;
};

// The row handler exactly as written: each candidate name is tested against
// every value of the map.
std::map<std::string, std::string> referenceIndex(const std::vector<Row>& rows) {
    std::map<std::string, std::string> index;
    auto used = [&](const std::string& name) {
        for (const auto& [key, value] : index)
            if (value == name) return true;
        return false;
    };
    auto lastComponent = [](std::string p) {
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        if (p == "/") return p;
        size_t s = p.rfind('/');
        return s == std::string::npos ? p : p.substr(s + 1);
    };
    auto parent = [](std::string p) {
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        if (p == "/") return p;
        size_t s = p.rfind('/');
        if (s == std::string::npos) return std::string();
        std::string q = p.substr(0, s);
        while (q.size() > 1 && q.back() == '/')
            q.pop_back();
        return q.empty() ? std::string("/") : q;
    };
    for (const auto& row : rows) {
        if (!row.filename) continue;
        const std::string& f = *row.filename;
        std::string path = f.rfind("~", 0) == 0      ? "/private/var/mobile" + f.substr(1)
                           : f.rfind("/var", 0) == 0 ? "/private" + f
                                                     : f;
        std::string name = row.transferName ? *row.transferName : lastComponent(f);
        if (used(name)) {
            for (unsigned long n = 2;; ++n) {
                std::string candidate = name + " " + std::to_string(n);
                if (!used(candidate)) {
                    name = candidate;
                    break;
                }
            }
        }
        index[path] = name;
        index[parent(path)] = name;
    }
    return index;
}

std::map<std::string, std::string> fastIndex(const std::vector<Row>& rows) {
    AttachmentIndex index;
    for (const auto& r : rows)
        index.addRow(r.filename ? r.filename->c_str() : nullptr,
                     r.transferName ? r.transferName->c_str() : nullptr);
    return {index.entries().begin(), index.entries().end()};
}

// Random rows from small pools, so names repeat, rows replace earlier file and
// folder entries (freeing their names), and transfer names look like numbered
// names ("IMG 2") or numbered numbered names ("IMG 2 2").
TEST(AttachmentIndexTest, UniqueNamesMatchTheScanOfAllValues) {
    const std::vector<std::optional<std::string>> names = {"IMG",    "IMG 2",      "IMG 3",     "IMG 2 2",
                                                           "IMG 02", "a.jpg",      "a.jpg 2",   "",
                                                           " 2",     std::nullopt, std::nullopt};
    const std::vector<std::string> folders = {"~/Library/SMS/Attachments/00/G1",
                                              "~/Library/SMS/Attachments/00/G2",
                                              "/var/mobile/Library/SMS/Attachments/01/G3",
                                              "/private/var/mobile/Library/SMS/Attachments/01/G4",
                                              "/tmp",
                                              ""};
    const std::vector<std::string> files = {"IMG", "a.jpg", "b.png", "IMG 2"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](const auto& pool) { return pool[random() % pool.size()]; };
        std::vector<Row> rows;
        size_t count = 50 + random() % 400;
        for (size_t i = 0; i < count; ++i) {
            if (random() % 40 == 0) {
                rows.push_back({std::nullopt, pick(names)});
                continue;
            }
            std::string folder = pick(folders);
            std::string file = folder.empty() ? pick(files) : folder + "/" + pick(files);
            rows.push_back({file, pick(names)});
        }
        ASSERT_EQ(fastIndex(rows), referenceIndex(rows)) << "seed " << seed;
    }
}

TEST(AttachmentIndexTest, RowsAsTheMessagesDatabaseHoldsThem) {
    std::vector<Row> rows = {
        {"~/Library/SMS/Attachments/ab/11/G1/IMG_0001.JPG", "IMG_0001.JPG"},
        {"~/Library/SMS/Attachments/ab/12/G2/IMG_0001.JPG", "IMG_0001.JPG"},
        {"/var/mobile/Library/SMS/Attachments/ab/13/G3/IMG_0001.JPG", "IMG_0001.JPG"},
        {"/private/var/mobile/Library/SMS/Attachments/cd/14/G4/voice.caf", std::nullopt},
        {std::nullopt, "skipped"},
    };
    std::map<std::string, std::string> expected = {
        {"/private/var/mobile/Library/SMS/Attachments/ab/11/G1/IMG_0001.JPG", "IMG_0001.JPG"},
        {"/private/var/mobile/Library/SMS/Attachments/ab/11/G1", "IMG_0001.JPG"},
        {"/private/var/mobile/Library/SMS/Attachments/ab/12/G2/IMG_0001.JPG", "IMG_0001.JPG 2"},
        {"/private/var/mobile/Library/SMS/Attachments/ab/12/G2", "IMG_0001.JPG 2"},
        {"/private/var/mobile/Library/SMS/Attachments/ab/13/G3/IMG_0001.JPG", "IMG_0001.JPG 3"},
        {"/private/var/mobile/Library/SMS/Attachments/ab/13/G3", "IMG_0001.JPG 3"},
        {"/private/var/mobile/Library/SMS/Attachments/cd/14/G4/voice.caf", "voice.caf"},
        {"/private/var/mobile/Library/SMS/Attachments/cd/14/G4", "voice.caf"},
    };
    EXPECT_EQ(fastIndex(rows), expected);
    // A name freed by a replaced folder entry is taken again, lowest first.
    rows = {{"/d/1/x", "N"}, {"/d/2/x", "N"}, {"/d/3/x", "N"},
            {"/d/2/y", "M"}, {"/d/2/x", "M"}, {"/d/4/x", "N"}};
    auto index = fastIndex(rows);
    EXPECT_EQ(index["/d/4/x"], "N 2");
    EXPECT_EQ(fastIndex(rows), referenceIndex(rows));
}

class AttachmentClassifierTest : public DeviceTest {};

TEST_F(AttachmentClassifierTest, AttachmentsAndTheirNeighbours) {
    writeDatabase(
        kMessages,
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, guid TEXT, filename TEXT, transfer_name TEXT);"
        "INSERT INTO attachment (filename, transfer_name) VALUES"
        " ('~/Library/SMS/Attachments/ab/11/G1/IMG_0001.JPG', 'IMG_0001.JPG'),"
        " ('~/Library/SMS/Attachments/ab/12/G2/IMG_0001.JPG', 'IMG_0001.JPG'),"
        " ('/var/mobile/Library/SMS/Attachments/cd/13/G3/file.pdf', NULL),"
        " (NULL, 'no file');");
    loadAttachmentIndex(indexes);
    const std::string a = "/private/var/mobile/Library/SMS/Attachments/";
    struct Case {
        std::string path;
        std::optional<std::string> category;
    } cases[] = {
        {a + "ab/11/G1/IMG_0001.JPG", "Message Attachments/IMG_0001.JPG"},
        {a + "ab/12/G2/IMG_0001.JPG", "Message Attachments/IMG_0001.JPG 2"},
        {a + "cd/13/G3/file.pdf", "Message Attachments/file.pdf"},
        {a + "ab/11/G1/IMG_0001-preview.jpg", "Message Attachments/Previews/IMG_0001-preview.jpg"},
        {a + "ab/12/G2/IMG_0001-preview.jpg", "Message Attachments/Previews/IMG_0001-preview.jpg"},
        {a + "ab/11/G1/sub/x.jpg", std::nullopt},
        {a + "ab/11/other.jpg", std::nullopt},
        {"/private/var/mobile/Library/SMS/sms.db", std::nullopt},
        {"/var/mobile/Library/SMS/Attachments/cd/13/G3/file.pdf", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyMessageAttachment(indexes, c.path), c.category) << c.path;
}

TEST_F(AttachmentClassifierTest, MissingOrUnfitDatabaseLeavesTheIndexEmpty) {
    tree.dir("/private/var/mobile/Library/SMS");
    loadAttachmentIndex(indexes);
    EXPECT_TRUE(indexes.attachmentIndex.entries().empty());
    EXPECT_FALSE(std::filesystem::exists(tree.host(kMessages)));
    writeDatabase(kMessages,
                  "CREATE TABLE attachment (filename TEXT); INSERT INTO attachment VALUES ('~/a/b');");
    loadAttachmentIndex(indexes);
    EXPECT_TRUE(indexes.attachmentIndex.entries().empty());
}

} // namespace
