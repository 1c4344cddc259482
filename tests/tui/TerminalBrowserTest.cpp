// The terminal browser driven as a user drives it: the program in a terminal
// of its own (tmux), keys sent, the screen read back.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "TmuxScreen.h"
#include "support/TempTree.h"
#include "tui/DisplayText.h"

namespace {

// A device tree with a file filed under "Operating System" and a folder
// under "Others" of 12 files (more than the chart's eight), two of them with
// names a terminal must not be handed as they are.
class TerminalBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.file("/usr/bin/tool", 500000);
        tree.file("/private/var/mobile/Documents/big", 300000);
        for (int i = 1; i <= 11; ++i)
            tree.file("/private/var/mobile/Documents/a" + std::to_string(i), size_t(1000 * i));
        tree.file("/private/var/mobile/ctl\x1bname", 10);
        tree.file("/private/var/mobile/bad\xffname", 20);
    }

    std::vector<std::string> env(const std::string& term = "screen-256color") const {
        return {"TERM=" + term, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    }
    std::vector<std::string> diskpie() const { return {DISKPIE_BINARY, "--tui", "--root", tree.root()}; }
    std::vector<std::string> held() const { return {TUI_DRIVER, "--hold", "--root", tree.root()}; }

    // The first line of the screen (the title), and the line of a row's name.
    static std::string line(const std::string& screen, size_t n) {
        std::istringstream in(screen);
        std::string l;
        for (size_t i = 0; i <= n && std::getline(in, l); ++i) {
        }
        return l;
    }
    static std::string lineWith(const std::string& screen, const std::string& needle) {
        std::istringstream in(screen);
        std::string l;
        while (std::getline(in, l))
            if (l.find(needle) != std::string::npos) return l;
        return {};
    }

    // The text of the row drawn selected (in reverse video), ending in "\n".
    static std::string selectedRow(TmuxScreen& screen) {
        std::istringstream in(screen.text(true));
        std::string l;
        for (int i = 0; std::getline(in, l); ++i) {
            if (i < 2 || l.find("\x1b[7m") == std::string::npos || l.find("q quits") != std::string::npos)
                continue;
            std::string plain;
            for (size_t k = 0; k < l.size(); ++k) {
                if (l[k] == '\x1b') {
                    while (k < l.size() && !std::isalpha(static_cast<unsigned char>(l[k])))
                        ++k;
                    continue;
                }
                plain += l[k];
            }
            plain.erase(plain.find_last_not_of(' ') + 1);
            return plain + "\n";
        }
        return {};
    }
    // Waits until the title line starts with the text.
    static bool waitForTitle(TmuxScreen& screen, const std::string& start) {
        return screen.waitUntil([&] { return line(screen.text(), 0).find(start) == 0; });
    }
    // q ends the program, with status 0.
    static void expectQuits(TmuxScreen& screen) {
        screen.keys({"q"});
        ASSERT_TRUE(screen.waitUntil([&] { return screen.exited(); })) << screen.text();
        EXPECT_EQ(screen.exitStatus(), 0);
    }

    TempTree tree;
};

TEST_F(TerminalBrowserTest, DrillsDownAndBackWithEveryScreensRowsLargestFirst) {
    TmuxScreen screen(diskpie(), env());
    ASSERT_TRUE(screen.started());
    ASSERT_TRUE(screen.waitFor("scanned in"));
    std::string root = screen.text();
    EXPECT_NE(line(root, 0).find("Disk"), std::string::npos) << root;
    EXPECT_LT(root.find("Operating System/"), root.find("Others/")) << root;

    // Type-ahead picks "Others" over "Operating System"; Return opens it.
    screen.type("Oth");
    screen.keys({"Enter"});
    ASSERT_TRUE(waitForTitle(screen, " Others")) << screen.text();
    for (const char* next : {"private", "var", "mobile"}) {
        screen.keys({"Right"});
        ASSERT_TRUE(waitForTitle(screen, std::string(" ") + next)) << screen.text();
    }
    std::string mobile = screen.text();
    EXPECT_NE(line(mobile, 0).find("Disk / Others / private / var /"), std::string::npos) << mobile;
    // Names with control characters or bytes that are not UTF-8 are escaped.
    EXPECT_NE(mobile.find("ctl\\x1bname"), std::string::npos) << mobile;
    EXPECT_NE(mobile.find("bad\uFFFDname"), std::string::npos) << mobile;

    screen.keys({"Enter"});
    ASSERT_TRUE(waitForTitle(screen, " Documents"));
    std::string documents = screen.text();
    EXPECT_LT(documents.find(" big"), documents.find(" a11")) << documents;
    EXPECT_LT(documents.find(" a11"), documents.find(" a1\n")) << documents;
    // Rows 0-7 wear the palette's first colours, the rest the remainder's grey.
    std::string colours = screen.text(true);
    std::string first = lineWith(colours, " big"), ninth = lineWith(colours, " a3");
    EXPECT_NE(first.find("38;5;27m\u25CF"), std::string::npos) << first;
    EXPECT_NE(ninth.find("38;5;255m\u25CF"), std::string::npos) << ninth;

    // The selection moves by row, by page, to either end.
    struct Move {
        const char* key;
        const char* selected;
    };
    for (Move m : {Move{"End", " a1\n"}, Move{"Home", " big\n"}, Move{"Down", " a11\n"},
                   Move{"NPage", " a1\n"}, Move{"Up", " a2\n"}, Move{"PPage", " big\n"}}) {
        screen.keys({m.key});
        EXPECT_TRUE(screen.waitUntil([&] { return selectedRow(screen).ends_with(m.selected); }))
            << m.key << ": " << selectedRow(screen);
    }

    // Back: the parent's screen with the row that was opened still selected.
    screen.keys({"Left"});
    ASSERT_TRUE(waitForTitle(screen, " mobile"));
    screen.keys({"i"});
    ASSERT_TRUE(screen.waitFor("Files: 12")) << screen.text();
    EXPECT_NE(screen.text().find("% of mobile"), std::string::npos) << screen.text();
    EXPECT_NE(screen.text().find("Folder: /private/var/mobile/Documents"), std::string::npos)
        << screen.text();
    screen.keys({"Escape"});
    for (int i = 0; i < 4; ++i)
        screen.keys({"BSpace"});
    ASSERT_TRUE(waitForTitle(screen, " Disk")) << screen.text();

    screen.keys({"?"});
    ASSERT_TRUE(screen.waitFor("Keys"));
    EXPECT_NE(screen.text().find("switch file sizes / disk usage"), std::string::npos);
    expectQuits(screen);
}

TEST_F(TerminalBrowserTest, FindsNamesInTheWholeTreeAndOpensTheMatchsScreen) {
    TmuxScreen screen(diskpie(), env());
    ASSERT_TRUE(screen.waitFor("scanned in"));
    screen.keys({"/"});
    screen.type("a1");
    ASSERT_TRUE(screen.waitFor("3 matches")) << screen.text(); // a1, a10, a11
    std::string found = screen.text();
    EXPECT_LT(found.find("Others/private/var/mobile/Documents/a11"),
              found.find("Others/private/var/mobile/Documents/a10"))
        << found;
    screen.type("1");
    ASSERT_TRUE(screen.waitFor("1 match ")) << screen.text();
    screen.keys({"Enter"});
    // A file opens its folder's screen, with the file selected.
    ASSERT_TRUE(waitForTitle(screen, " Documents")) << screen.text();
    EXPECT_NE(lineWith(screen.text(true), " a11").find("\x1b[7m"), std::string::npos) << screen.text(true);
    screen.keys({"BSpace"});
    ASSERT_TRUE(waitForTitle(screen, " mobile")) << screen.text();

    // Escape closes the field, the screen as it was.
    screen.keys({"/"});
    screen.type("nothing like it");
    ASSERT_TRUE(screen.waitFor("No matches"));
    screen.keys({"Escape"});
    EXPECT_TRUE(waitForTitle(screen, " mobile"));
    EXPECT_TRUE(screen.waitFor("? keys"));
    expectQuits(screen);
}

TEST_F(TerminalBrowserTest, DeletesARowOnlyOnceItsQuestionIsAnsweredYes) {
    // One folder whose files may go, one whose file may not (for the user
    // the program runs as: nobody, when the test runs as root).
    tree.file("/private/var/mobile/Locked/kept", 5000);
    std::filesystem::permissions(tree.root(), std::filesystem::perms(0755));
    std::filesystem::permissions(tree.host("/private/var/mobile/Documents"), std::filesystem::perms(0777));
    std::filesystem::permissions(tree.host("/private/var/mobile/Locked"), std::filesystem::perms(0555));
    std::vector<std::string> command = {programForAnyUser(), "--tui", "--root", tree.root()};
    if (geteuid() == 0)
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    TmuxScreen screen(command, env());
    ASSERT_TRUE(screen.waitFor("scanned in")) << screen.text();
    screen.type("Oth");
    screen.keys({"Enter", "Enter", "Enter", "Enter"});
    ASSERT_TRUE(waitForTitle(screen, " mobile")) << screen.text();
    screen.type("Doc");
    screen.keys({"Enter"});
    ASSERT_TRUE(waitForTitle(screen, " Documents  357.4 kB")) << screen.text();

    // "big" is the first row. No deletes it not.
    screen.keys({"d"});
    ASSERT_TRUE(screen.waitFor("Documents/big (293 kB)?")) << screen.text();
    EXPECT_NE(screen.text().find("y: Delete    n: Cancel"), std::string::npos) << screen.text();
    screen.keys({"n"});
    ASSERT_TRUE(screen.waitUntil([&] { return screen.text().find("n: Cancel") == std::string::npos; }));
    EXPECT_TRUE(std::filesystem::exists(tree.host("/private/var/mobile/Documents/big")));

    // Yes deletes it: its row goes, and every screen's sizes shrink.
    screen.keys({"d"});
    ASSERT_TRUE(screen.waitFor("y: Delete"));
    screen.keys({"y"});
    ASSERT_TRUE(waitForTitle(screen, " Documents  64.5 kB")) << screen.text();
    EXPECT_EQ(screen.text().find("293 kB  big"), std::string::npos) << screen.text();
    EXPECT_FALSE(std::filesystem::exists(tree.host("/private/var/mobile/Documents/big")));
    screen.keys({"BSpace"});
    ASSERT_TRUE(waitForTitle(screen, " mobile  69.4 kB")) << screen.text();

    // A delete that fails says so, and the row stays.
    screen.type("Lo");
    screen.keys({"Enter"});
    ASSERT_TRUE(waitForTitle(screen, " Locked")) << screen.text();
    screen.keys({"d"});
    ASSERT_TRUE(screen.waitFor("y: Delete"));
    screen.keys({"y"});
    ASSERT_TRUE(screen.waitFor("Delete failed")) << screen.text();
    EXPECT_NE(screen.text().find("Deletion failed for some or all of the files."), std::string::npos);
    screen.keys({"Escape"});
    ASSERT_TRUE(screen.waitUntil([&] { return screen.text().find("Delete failed") == std::string::npos; }));
    EXPECT_NE(screen.text().find(" kept"), std::string::npos) << screen.text();
    EXPECT_TRUE(std::filesystem::exists(tree.host("/private/var/mobile/Locked/kept")));

    // A category's own row is not for deleting.
    screen.keys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
    ASSERT_TRUE(waitForTitle(screen, " Disk")) << screen.text();
    screen.keys({"d"});
    EXPECT_TRUE(screen.waitFor("cannot be deleted")) << screen.text();
}

TEST_F(TerminalBrowserTest, UninstallsAnAppWithItsDataAfterTheWindowsQuestion) {
    TempTree device;
    device.deviceLayout();
    const std::string app = "/private/var/mobile/Applications/1111-AAAA";
    device.write(app + "/Foo.app/Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 "<key>CFBundleDisplayName</key><string>Foo</string>"
                 "<key>CFBundleIdentifier</key><string>org.example.foo</string></dict></plist>\n");
    device.file(app + "/Foo.app/Foo", 100);
    device.file(app + "/Documents/notes", 5);
    device.file("/private/var/root/x", 10);
    TmuxScreen screen({DISKPIE_BINARY, "--tui", "--root", device.root()}, env());
    ASSERT_TRUE(screen.waitFor("scanned in")) << screen.text();
    ASSERT_NE(screen.text().find("Application Data/"), std::string::npos) << screen.text();
    screen.type("Applications");
    screen.keys({"Enter"});
    ASSERT_TRUE(waitForTitle(screen, " Applications")) << screen.text();
    screen.keys({"d"});
    ASSERT_TRUE(screen.waitFor("Uninstall Foo?")) << screen.text();
    EXPECT_NE(screen.text().find("Its data, 5 B, is removed too."), std::string::npos) << screen.text();
    EXPECT_NE(screen.text().find("y: Uninstall    n: Cancel"), std::string::npos) << screen.text();
    screen.keys({"Escape"});
    ASSERT_TRUE(screen.waitUntil([&] { return screen.text().find("Uninstall Foo?") == std::string::npos; }));
    EXPECT_TRUE(std::filesystem::exists(device.host(app)));

    screen.keys({"d"});
    ASSERT_TRUE(screen.waitFor("Uninstall Foo?"));
    screen.keys({"y"});
    ASSERT_TRUE(screen.waitFor("Deleted Foo.")) << screen.text();
    EXPECT_FALSE(std::filesystem::exists(device.host(app)));
    // The app's category screen has nothing left; the root lists no data.
    screen.keys({"BSpace"});
    ASSERT_TRUE(waitForTitle(screen, " Disk")) << screen.text();
    EXPECT_EQ(screen.text().find("Application Data/"), std::string::npos) << screen.text();
    EXPECT_EQ(screen.text().find("Applications/"), std::string::npos) << screen.text();
    expectQuits(screen);
}

TEST_F(TerminalBrowserTest, KeysTypedWhileADeleteRunsAreDropped) {
    // Enough files that their removal outlasts the keys typed after "y".
    for (int i = 0; i < 20000; ++i)
        tree.file("/private/var/mobile/Many/f" + std::to_string(i), 1);
    TmuxScreen screen(diskpie(), env());
    ASSERT_TRUE(screen.waitFor("scanned in", std::chrono::seconds(30))) << screen.text();
    screen.type("Oth");
    screen.keys({"Enter", "Enter", "Enter", "Enter"});
    ASSERT_TRUE(waitForTitle(screen, " mobile")) << screen.text();
    screen.type("Many");
    // d is a command once the name typed is over (the status line shows it until then).
    auto status = [&] {
        std::string t = screen.text();
        t.erase(t.find_last_not_of('\n') + 1);
        return t.substr(t.rfind('\n') + 1);
    };
    ASSERT_TRUE(screen.waitUntil([&] { return status().starts_with(" Many"); })) << screen.text();
    ASSERT_TRUE(screen.waitUntil([&] { return status().find("scanned in") != std::string::npos; }));
    screen.keys({"d"});
    ASSERT_TRUE(screen.waitFor("y: Delete")) << screen.text();
    screen.keys({"y", "Down", "q"});
    ASSERT_TRUE(screen.waitFor("Deleted Many.", std::chrono::seconds(30))) << screen.text();
    EXPECT_FALSE(std::filesystem::exists(tree.host("/private/var/mobile/Many")));
    EXPECT_FALSE(screen.exited());
    expectQuits(screen);
}

TEST_F(TerminalBrowserTest, RescansKeepThePathShown) {
    TmuxScreen screen(diskpie(), env());
    ASSERT_TRUE(screen.waitFor("scanned in"));
    screen.type("Oth");
    screen.keys({"Enter"});
    screen.keys({"Enter"});
    ASSERT_TRUE(waitForTitle(screen, " private"));
    tree.file("/private/new", 2 << 20);
    screen.keys({"r"});
    ASSERT_TRUE(waitForTitle(screen, " private  2.")) << screen.text();
    screen.keys({"s"});
    ASSERT_TRUE(screen.waitUntil([&] {
        std::string title = line(screen.text(), 0);
        return title.find(" private") == 0 && title.find("(disk usage)") != std::string::npos;
    })) << screen.text();
    expectQuits(screen);
}

TEST_F(TerminalBrowserTest, EscapeStopsTheScanAndKeepsWhatItFound) {
    TmuxScreen screen(held(), env());
    ASSERT_TRUE(screen.waitFor("Scanning"));
    ASSERT_TRUE(screen.waitFor("15 files")) << screen.text();
    EXPECT_NE(screen.text().find("Esc stops"), std::string::npos);
    screen.keys({"Escape"});
    ASSERT_TRUE(screen.waitFor("Scan stopped")) << screen.text();
    std::string stopped = screen.text();
    EXPECT_NE(stopped.find("Others/"), std::string::npos) << stopped;
    screen.type("Oth");
    screen.keys({"Enter"});
    EXPECT_TRUE(waitForTitle(screen, " Others")) << screen.text();
}

TEST_F(TerminalBrowserTest, QuitsWhileTheScanRuns) {
    TmuxScreen screen(held(), env());
    ASSERT_TRUE(screen.waitFor("Scanning"));
    screen.keys({"q"});
    ASSERT_TRUE(screen.waitUntil([&] { return screen.exited(); }, std::chrono::seconds(5)));
    EXPECT_EQ(screen.exitStatus(), 0);
}

TEST_F(TerminalBrowserTest, ResizingLaysTheScreenOutAgain) {
    TmuxScreen screen(diskpie(), env(), 100, 24);
    ASSERT_TRUE(screen.waitFor("scanned in"));
    struct Size {
        int cols, rows;
    };
    for (Size size : {Size{50, 10}, Size{120, 30}}) {
        screen.resize(size.cols, size.rows);
        ASSERT_TRUE(screen.waitUntil([&] {
            return line(screen.text(), size_t(size.rows - 1)).find("q quits") != std::string::npos;
        })) << size.cols
            << "x" << size.rows << "\n"
            << screen.text();
        std::istringstream in(screen.text());
        for (std::string l; std::getline(in, l);)
            EXPECT_LE(cellWidth(l), size_t(size.cols)) << l;
        EXPECT_NE(screen.text().find("Operating System/"), std::string::npos);
    }
}

TEST_F(TerminalBrowserTest, BadgesTakeTheColoursTheTerminalHas) {
    struct Case {
        const char* term;
        const char* colorTerm;
        const char* firstBadge; // palette entry 0, 1/85/255
    };
    const Case cases[] = {
        {"screen-256color", "", "\x1b[38;5;27m\u25CF"},
        {"tmux-direct", "", "\x1b[38;2;1;85;255m\u25CF"},
        // 24-bit colours said by COLORTERM: the type's direct entry.
        {"tmux-256color", "truecolor", "\x1b[38;2;1;85;255m\u25CF"},
        {"screen-256color", "truecolor", "\x1b[38;5;27m\u25CF"}, // none installed
    };
    for (const Case& c : cases) {
        std::vector<std::string> e = env(c.term);
        if (*c.colorTerm) e.push_back(std::string("COLORTERM=") + c.colorTerm);
        TmuxScreen screen(diskpie(), e);
        ASSERT_TRUE(screen.waitFor("scanned in")) << c.term;
        std::string first = lineWith(screen.text(true), "Operating System/");
        EXPECT_NE(first.find(c.firstBadge), std::string::npos)
            << c.term << " " << c.colorTerm << ": " << first;
    }
}

TEST_F(TerminalBrowserTest, WithoutColoursRowsAndSlicesShareMarks) {
    TmuxScreen screen(diskpie(), env("vt100"));
    ASSERT_TRUE(screen.waitFor("scanned in"));
    std::string text = screen.text();
    EXPECT_NE(lineWith(text, "Operating System/").find(" # "), std::string::npos) << text;
    EXPECT_NE(lineWith(text, "Others/").find(" = "), std::string::npos) << text;
    EXPECT_NE(line(text, 1).find("###"), std::string::npos) << text;
    EXPECT_NE(line(text, 1).find("==="), std::string::npos) << text;
    EXPECT_EQ(screen.text(true).find("38;5;"), std::string::npos);
}

} // namespace
