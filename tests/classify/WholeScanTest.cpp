// Runs the built program on a device tree holding every kind of file and
// checks where each file lands in its JSON document.
#include <gtest/gtest.h>
#include <map>

#include "classify/CommandRunner.h"
#include "support/DeviceFixture.h"
#include "support/JsonReader.h"

namespace {

// Reads the program's JSON tree and collects, for every leaf with a
// filename, its category path (the names below the root joined by "/").
class LeafReader {
public:
    explicit LeafReader(std::string_view text) : text_(text) {}
    std::map<std::string, std::string> leaves() {
        std::map<std::string, std::string> out;
        node("", true, out);
        return out;
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() && isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    void expect(char c) {
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != c) throw std::runtime_error(std::string("expected ") + c);
        ++pos_;
    }
    bool next(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::string string() {
        expect('"');
        std::string s;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c == '\\') {
                char e = text_[pos_++];
                if (e == 'u') {
                    s += '?';
                    pos_ += 4;
                } else {
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            } else {
                s += c;
            }
        }
        expect('"');
        return s;
    }
    void scalar() {
        skipSpace();
        while (pos_ < text_.size() &&
               (isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-'))
            ++pos_;
    }
    void node(const std::string& parent, bool isRoot, std::map<std::string, std::string>& out) {
        expect('{');
        std::string name, filename;
        bool hasFile = false;
        std::vector<size_t> childStarts;
        size_t childrenAt = std::string::npos;
        if (!next('}')) {
            do {
                std::string key = string();
                expect(':');
                if (key == "name") {
                    name = string();
                } else if (key == "filename") {
                    filename = string();
                    hasFile = true;
                } else if (key == "children") {
                    // Children need this node's name, which may come later.
                    skipSpace();
                    childrenAt = pos_;
                    skipValue();
                } else if (next('"')) {
                    --pos_;
                    string();
                } else {
                    scalar();
                }
            } while (next(','));
            expect('}');
        }
        std::string path = isRoot ? "" : parent.empty() ? name : parent + "/" + name;
        if (hasFile) out[path] = filename;
        if (childrenAt != std::string::npos) {
            size_t end = pos_;
            pos_ = childrenAt;
            expect('[');
            if (!next(']')) {
                do
                    node(path, false, out);
                while (next(','));
                expect(']');
            }
            pos_ = end;
        }
    }
    void skipValue() {
        skipSpace();
        char c = text_[pos_];
        if (c == '"') {
            string();
        } else if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++pos_;
            if (next(close)) return;
            do {
                if (c == '{') {
                    string();
                    expect(':');
                }
                skipValue();
            } while (next(','));
            expect(close);
        } else {
            scalar();
        }
    }
    std::string_view text_;
    size_t pos_ = 0;
};

class WholeScanTest : public DeviceTest {};

TEST_F(WholeScanTest, EveryKindOfFileLandsInItsCategory) {
    if (access("/usr/bin/dpkg", X_OK) != 0) GTEST_SKIP() << "dpkg is not installed";
    const std::string mobile = "/private/var/mobile";
    const std::string media = mobile + "/Media";
    // Packages: one owns a file in the media folder and one through /var.
    tree.file("/Library/MobileSubstrate/DynamicLibraries/tweak.dylib", 5);
    tree.file("/usr/bin/tool", 5);
    tree.file(media + "/tweak-data", 5);
    writeDpkgDatabase({{"tweak",
                        {"/.", "/Library", "/Library/MobileSubstrate/DynamicLibraries/tweak.dylib",
                         "/var/mobile/Media/tweak-data", "/usr/share/doc/tweak/missing"}},
                       {"tool", {"/usr", "/usr/bin", "/usr/bin/tool"}}});
    // System locations.
    tree.file("/bin/ls", 3);
    tree.file("/usr/lib/libz.dylib", 3);
    tree.file("/private/var/tmp/a.log", 3);
    tree.file(mobile + "/Library/Preferences/a.plist", 3);
    tree.file(mobile + "/Library/Caches/com.x/Cache.db", 3);
    tree.file(media + "/DCIM/100APPLE/IMG_0001.JPG", 3);
    tree.file("/private/var/root/.profile", 3);
    tree.file("/.file", 3);
    tree.file("/etc/.file", 3);
    // Apps in both layouts.
    const std::string legacy = mobile + "/Applications/LEGACY-ID";
    writePlist(legacy + "/Old.app/Info.plist", dict({{"CFBundleDisplayName", str("Old App")}}));
    tree.file(legacy + "/Old.app/Old", 7);
    tree.file(legacy + "/Documents/save.dat", 7);
    const std::string bundle = mobile + "/Containers/Bundle/Application/BUNDLE-ID";
    writePlist(bundle + "/iTunesMetadata.plist", dict({{"itemName", str("New App")}}), Form::Xml);
    tree.file(bundle + "/New.app/New", 7);
    tree.file(mobile + "/Containers/Data/Application/DATA-ID/Library/x", 7);
    tree.file(mobile + "/Containers/Shared/AppGroup/G/y", 7);
    // Ringtones and the media library.
    writePlist(media + "/iTunes_Control/iTunes/Ringtones.plist",
               dict({{"Ringtones", dict({{"ABCD.m4r", dict({{"Name", str("Bells")}})}})}}));
    tree.file(media + "/iTunes_Control/Ringtones/ABCD.m4r", 11);
    tree.file(media + "/iTunes_Control/Ringtones/WXYZ.m4r", 11);
    writeDatabase(media + "/iTunes_Control/iTunes/MediaLibrary.sqlitedb",
                  "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, base_location_id INTEGER);"
                  "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, location TEXT);"
                  "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT);"
                  "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00');"
                  "INSERT INTO item VALUES (1, 1); INSERT INTO item_extra VALUES (1, 'AC/DC', 'ABCD.mp3');");
    tree.file(media + "/iTunes_Control/Music/F00/ABCD.mp3", 13);
    tree.file(media + "/iTunes_Control/Music/F00/UNKNOWN.mp3", 13);
    // Messages.
    writeDatabase(
        mobile + "/Library/SMS/sms.db",
        "CREATE TABLE attachment (filename TEXT, transfer_name TEXT);"
        "INSERT INTO attachment VALUES ('~/Library/SMS/Attachments/ab/11/G1/IMG_0001.JPG', 'photo.jpg'),"
        " ('/var/mobile/Library/SMS/Attachments/ab/12/G2/IMG_0001.JPG', 'photo.jpg');");
    tree.file(mobile + "/Library/SMS/Attachments/ab/11/G1/IMG_0001.JPG", 17);
    tree.file(mobile + "/Library/SMS/Attachments/ab/11/G1/IMG_0001-preview.jpg", 17);
    tree.file(mobile + "/Library/SMS/Attachments/ab/12/G2/IMG_0001.JPG", 17);
    tree.file(mobile + "/Library/SMS/Attachments/ff/stray.jpg", 17);

    ArgumentVector argv({DISKPIE_BINARY, "--json", "--root", tree.root()});
    CommandOptions quiet;
    quiet.discardErrors = true;
    CommandStream run = openCommandPipe(DISKPIE_BINARY, argv.argv(), quiet);
    ASSERT_NE(run.stream, nullptr);
    std::string json;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, run.stream)) > 0)
        json.append(buf, n);
    ASSERT_EQ(closeCommandPipe(run.stream, run.pid), 0);

    std::map<std::string, std::string> leaves = LeafReader(withoutScanHeader(json)).leaves();
    std::map<std::string, std::string> expected;
    auto at = [&](const std::string& category, const std::string& file) { expected[category] = file; };
    at("Cydia Packages/tweak/Library/MobileSubstrate/DynamicLibraries/tweak.dylib",
       "/Library/MobileSubstrate/DynamicLibraries/tweak.dylib");
    at("Cydia Packages/tweak/private/var/mobile/Media/tweak-data", media + "/tweak-data");
    at("Cydia Packages/tool/usr/bin/tool", "/usr/bin/tool");
    at("Operating System/bin/ls", "/bin/ls");
    at("Operating System/usr/lib/libz.dylib", "/usr/lib/libz.dylib");
    at("Temporary Data/private/var/tmp/a.log", "/private/var/tmp/a.log");
    at("User Library/Preferences/a.plist", mobile + "/Library/Preferences/a.plist");
    at("Temporary Data/private/var/mobile/Library/Caches/com.x/Cache.db",
       mobile + "/Library/Caches/com.x/Cache.db");
    at("Photos/100APPLE/IMG_0001.JPG", media + "/DCIM/100APPLE/IMG_0001.JPG");
    at("Others/private/var/root/.profile", "/private/var/root/.profile");
    at("Others/etc/.file", "/etc/.file");
    at("Applications/Old App/Old.app/Info.plist", legacy + "/Old.app/Info.plist");
    at("Applications/Old App/Old.app/Old", legacy + "/Old.app/Old");
    at("Application Data/Old App/Documents/save.dat", legacy + "/Documents/save.dat");
    at("Applications/New App/iTunesMetadata.plist", bundle + "/iTunesMetadata.plist");
    at("Applications/New App/New.app/New", bundle + "/New.app/New");
    at("Application Data/DATA-ID/Library/x", mobile + "/Containers/Data/Application/DATA-ID/Library/x");
    at("Others/private/var/mobile/Containers/Shared/AppGroup/G/y",
       mobile + "/Containers/Shared/AppGroup/G/y");
    at("iTunes/iTunes/Ringtones.plist", media + "/iTunes_Control/iTunes/Ringtones.plist");
    at("iTunes/Ringtones/Bells", media + "/iTunes_Control/Ringtones/ABCD.m4r");
    at("iTunes/Ringtones/WXYZ.m4r", media + "/iTunes_Control/Ringtones/WXYZ.m4r");
    at("iTunes/iTunes/MediaLibrary.sqlitedb", media + "/iTunes_Control/iTunes/MediaLibrary.sqlitedb");
    at("iTunes/Music/AC/DC", media + "/iTunes_Control/Music/F00/ABCD.mp3");
    at("iTunes/Music/F00/UNKNOWN.mp3", media + "/iTunes_Control/Music/F00/UNKNOWN.mp3");
    at("Messages/sms.db", mobile + "/Library/SMS/sms.db");
    at("Message Attachments/photo.jpg", mobile + "/Library/SMS/Attachments/ab/11/G1/IMG_0001.JPG");
    at("Message Attachments/photo.jpg 2", mobile + "/Library/SMS/Attachments/ab/12/G2/IMG_0001.JPG");
    at("Message Attachments/Previews/IMG_0001-preview.jpg",
       mobile + "/Library/SMS/Attachments/ab/11/G1/IMG_0001-preview.jpg");
    at("Messages/Attachments/ff/stray.jpg", mobile + "/Library/SMS/Attachments/ff/stray.jpg");
    // The package database itself lies in the Cydia data.
    at("Cydia Data/lib/dpkg/status", "/private/var/lib/dpkg/status");
    at("Cydia Data/lib/dpkg/info/tweak.list", "/private/var/lib/dpkg/info/tweak.list");
    at("Cydia Data/lib/dpkg/info/tool.list", "/private/var/lib/dpkg/info/tool.list");
    EXPECT_EQ(leaves, expected);
}

} // namespace
