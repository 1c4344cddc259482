// The document interaction controller and what stands behind it: the Exec
// line of desktop entries, the look-up of the desktop's applications for a
// file type, the preview viewer, and the three presentations with their
// delegate callbacks, on files, desktop entries and mimeapps.list files built
// in a temporary folder. The applications are small shell scripts that record
// their arguments in a marker file.
#include <gtest/gtest.h>

#include "platform/desktop/DesktopApplications.h"
#include "platform/desktop/DocumentPreview.h"
#include "platform/uikit/UIDocumentInteractionController.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QThread>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using desktop::DesktopApplication;
using desktop::DesktopApplications;
using desktop::DesktopLocations;
using desktop::DocumentPreview;

namespace {

// The application these tests make when no other test has made one; it is
// destroyed after the last test so that its fonts and caches are released.
QApplication*& ownApplication() {
    static QApplication* app = nullptr;
    return app;
}

class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete ownApplication();
        ownApplication() = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const applicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

QApplication* ensureApplication() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    ownApplication() = new QApplication(argc, argv);
    return ownApplication();
}

template <class F> bool waitFor(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Desktop folders in a temporary tree, with a recorder program: a shell
// script that writes each argument on a line of the marker file its first
// argument names, then the value of DOCINT_PROBE.
class Desktop {
public:
    Desktop() {
        tree.dir("/config-home");
        tree.dir("/config-sys");
        tree.dir("/data-home/applications");
        tree.dir("/data-sys/applications");
        recorder = tree.write(
            "/my apps/record",
            "#!/bin/sh\n"
            "out=\"$1\"; shift\n"
            "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'env=%s\\n' \"$DOCINT_PROBE\"; } "
            "> \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
        ::chmod(recorder.c_str(), 0755);
    }
    DesktopLocations locations() const {
        DesktopLocations l;
        l.configDirs = {q(tree.host("/config-home")), q(tree.host("/config-sys"))};
        l.dataDirs = {q(tree.host("/data-home")), q(tree.host("/data-sys"))};
        l.desktops = {QStringLiteral("testdesk")};
        return l;
    }
    std::string marker(const std::string& name) const { return tree.host("/marker-" + name); }
    // A recording application in a data folder ("/data-home" or "/data-sys").
    void app(const std::string& dataDir, const std::string& relPath, const std::string& name,
             const std::string& mimeTypes, const std::string& extra = "") const {
        tree.write(dataDir + "/applications/" + relPath, "[Desktop Entry]\nType=Application\nName=" + name +
                                                             "\nExec=\"" + recorder + "\" " + marker(name) +
                                                             " %f\nMimeType=" + mimeTypes + "\n" + extra);
    }
    void list(const std::string& devicePath, const std::string& content) const {
        tree.write(devicePath, content);
    }
    std::vector<std::string> idsFor(const char* type) const {
        std::vector<std::string> ids;
        for (const DesktopApplication& a :
             DesktopApplications(locations())
                 .applicationsForType(QMimeDatabase().mimeTypeForName(QString::fromLatin1(type))))
            ids.push_back(a.id.toStdString());
        return ids;
    }
    std::string waitForMarker(const std::string& name) const {
        std::string path = marker(name);
        waitFor([&] { return std::filesystem::exists(path); });
        return readFile(path);
    }

    TempTree tree;
    std::string recorder;
};

// ---------------------------------------------------------------------------
// Exec lines and desktop entry values

TEST(DocumentInteractionExec, FieldCodesAndQuoting) {
    const QString file = QStringLiteral("/tmp/a b;$(touch x)'.png");
    const QString url = QStringLiteral("file:///tmp/a%20b;$(touch%20x)'.png");
    struct Case {
        const char* exec;
        std::optional<QStringList> argv;
    };
    const Case cases[] = {
        {"viewer %f", QStringList{"viewer", file}},
        {"viewer %F", QStringList{"viewer", file}},
        {"viewer %u", QStringList{"viewer", url}},
        {"viewer %U", QStringList{"viewer", url}},
        {"viewer --file=%f", QStringList{"viewer", "--file=" + file}},
        {"viewer\t--new-window   %f", QStringList{"viewer", "--new-window", file}},
        // Codes other than the file ones are dropped, with an argument that
        // held nothing else.
        {"viewer %i %c %k --title=%c %d %D %n %N %v %m %f", QStringList{"viewer", "--title=", file}},
        {"viewer 100%% %f", QStringList{"viewer", "100%", file}},
        {"viewer \"%%f\" %f", QStringList{"viewer", "%f", file}},
        {"viewer trailing% %f", QStringList{"viewer", "trailing%", file}},
        // Quoting: blanks inside quotes, and \" \` \$ \\ inside them.
        {"\"/opt/My Viewer/bin/view\" %f", QStringList{"/opt/My Viewer/bin/view", file}},
        {"sh -c \"echo \\\"\\$1\\\" \\\\ \\`x\\`\" x %f",
         QStringList{"sh", "-c", "echo \"$1\" \\ `x`", "x", file}},
        {"viewer \"\" %f", QStringList{"viewer", "", file}},
        {"viewer a\" b \"c %f", QStringList{"viewer", "a b c", file}},
        {"viewer \"a\\q\" %f", QStringList{"viewer", "a\\q", file}},
        // No file field code: the file still reaches the application.
        {"viewer --new", QStringList{"viewer", "--new", file}},
        // Not runnable.
        {"viewer \"open %f", std::nullopt},
        {"", std::nullopt},
        {"   \t", std::nullopt},
        {"%f", std::nullopt},
        {"%i %f", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        std::optional<QStringList> got = desktop::commandLineForFile(QString::fromUtf8(c.exec), file);
        ASSERT_EQ(got.has_value(), c.argv.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.argv);
        }
    }
}

TEST(DocumentInteractionExec, ValueEscapesAndLists) {
    EXPECT_EQ(desktop::unescapeDesktopValue(QStringLiteral(R"(a\sb\nc\td\re\\f\qg\)")),
              QStringLiteral("a b\nc\td\re\\f\\qg\\"));
    EXPECT_EQ(desktop::splitDesktopList(QStringLiteral(R"(image/png;text/plain; a\;b ;;)")),
              (QStringList{"image/png", "text/plain", "a;b"}));
    EXPECT_EQ(desktop::splitDesktopList(QStringLiteral("one")), QStringList{"one"});
    EXPECT_TRUE(desktop::splitDesktopList(QString()).isEmpty());
}

// Both escape layers through a real desktop entry: the string escapes first,
// then the quoting, so a literal backslash in a quoted argument takes four.
TEST(DocumentInteractionExec, DesktopEntryExecGoesThroughBothLayers) {
    TempTree tree;
    std::string entry = tree.write("/e.desktop", "[Desktop Entry]\nType=Application\nName=Shell\n"
                                                 "Exec=sh -c \"printf %%s\\s\\\\\\\\\" x %f\n");
    std::optional<DesktopApplication> app = desktop::readDesktopEntry(q(entry), QStringLiteral("e.desktop"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->exec, QStringLiteral("sh -c \"printf %%s \\\\\" x %f"));
    EXPECT_EQ(desktop::commandLineForFile(app->exec, QStringLiteral("/f")),
              (QStringList{"sh", "-c", "printf %s \\", "x", "/f"}));
}

TEST(DocumentInteractionExec, UnusableDesktopEntries) {
    TempTree tree;
    struct Case {
        const char* name;
        const char* body;
        bool usable;
    };
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nName=A\nExec=sh %f\n", true},
        {"link", "[Desktop Entry]\nType=Link\nName=A\nURL=file:///\nExec=sh %f\n", false},
        {"hidden", "[Desktop Entry]\nType=Application\nName=A\nExec=sh %f\nHidden=true\n", false},
        {"terminal", "[Desktop Entry]\nType=Application\nName=A\nExec=sh %f\nTerminal=true\n", false},
        {"no exec", "[Desktop Entry]\nType=Application\nName=A\n", false},
        {"open quote", "[Desktop Entry]\nType=Application\nName=A\nExec=sh \"%f\n", false},
        {"missing program", "[Desktop Entry]\nType=Application\nName=A\nExec=no-such-program-docint %f\n",
         false},
        {"relative program", "[Desktop Entry]\nType=Application\nName=A\nExec=bin/sh %f\n", false},
        {"missing TryExec", "[Desktop Entry]\nType=Application\nName=A\nExec=sh %f\nTryExec=/nonexistent/x\n",
         false},
        {"other group only", "[Desktop Action new]\nName=A\nExec=sh %f\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tree.write("/" + std::string(c.name) + ".desktop", c.body);
        EXPECT_EQ(desktop::readDesktopEntry(q(path), QStringLiteral("x.desktop")).has_value(), c.usable);
    }
}

// ---------------------------------------------------------------------------
// Applications for a type

TEST(DocumentInteractionDesktop, DefaultFirstThenRegisteredOnes) {
    Desktop d;
    d.app("/data-sys", "b-viewer.desktop", "B Viewer", "image/png;");
    d.app("/data-sys", "a-viewer.desktop", "A Viewer", "image/jpeg;image/png;");
    d.app("/data-home", "c-viewer.desktop", "C Viewer", "image/png;");
    d.app("/data-sys", "text.desktop", "Text", "text/plain;");
    // With no default anywhere the order is the folders' order.
    EXPECT_EQ(d.idsFor("image/png"),
              (std::vector<std::string>{"c-viewer.desktop", "a-viewer.desktop", "b-viewer.desktop"}));
    // The first installed default of the most important list leads.
    d.list("/data-sys/applications/mimeapps.list", "[Default Applications]\nimage/png=a-viewer.desktop\n");
    d.list("/config-home/mimeapps.list",
           "[Default Applications]\nimage/png=gone.desktop;b-viewer.desktop;\n");
    EXPECT_EQ(d.idsFor("image/png"),
              (std::vector<std::string>{"b-viewer.desktop", "c-viewer.desktop", "a-viewer.desktop"}));
    // A desktop's own list goes before the general one in the same folder.
    d.list("/config-home/testdesk-mimeapps.list", "[Default Applications]\nimage/png=a-viewer.desktop\n");
    EXPECT_EQ(d.idsFor("image/png").front(), "a-viewer.desktop");
    EXPECT_EQ(d.idsFor("image/jpeg"), std::vector<std::string>{"a-viewer.desktop"});
    EXPECT_TRUE(d.idsFor("application/pdf").empty());
}

TEST(DocumentInteractionDesktop, AddedAndRemovedAssociations) {
    Desktop d;
    d.app("/data-sys", "viewer.desktop", "Viewer", "image/png;");
    d.app("/data-sys", "editor.desktop", "Editor", "text/plain;");
    d.list("/config-sys/mimeapps.list", "[Added Associations]\nimage/png=editor.desktop;\n"
                                        "[Removed Associations]\nimage/png=viewer.desktop;\n");
    EXPECT_EQ(d.idsFor("image/png"), std::vector<std::string>{"editor.desktop"});
    // A removal holds for less important lists only, not for more important ones.
    d.list("/config-home/mimeapps.list", "[Added Associations]\nimage/png=viewer.desktop;\n");
    EXPECT_EQ(d.idsFor("image/png"), (std::vector<std::string>{"viewer.desktop", "editor.desktop"}));
    // Associations of an application that is not installed are ignored.
    d.list("/data-sys/applications/mimeapps.list", "[Added Associations]\nimage/png=gone.desktop;\n");
    EXPECT_EQ(d.idsFor("image/png").size(), 2u);
}

TEST(DocumentInteractionDesktop, DesktopIdsAndPrecedence) {
    Desktop d;
    // The entry in the more important folder wins for an ID, and a Hidden one
    // there removes the application.
    d.app("/data-sys", "shadowed.desktop", "System", "image/png;");
    d.app("/data-home", "shadowed.desktop", "Home", "image/png;");
    d.app("/data-sys", "removed.desktop", "Removed", "image/png;");
    d.tree.write("/data-home/applications/removed.desktop",
                 "[Desktop Entry]\nType=Application\nHidden=true\n");
    // Subfolders give IDs with dashes.
    d.app("/data-sys", "vendor/tool.desktop", "Tool", "image/png;");
    std::vector<DesktopApplication> apps =
        DesktopApplications(d.locations()).applicationsForType(QMimeDatabase().mimeTypeForName("image/png"));
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].id, QStringLiteral("shadowed.desktop"));
    EXPECT_EQ(apps[0].name, QStringLiteral("Home"));
    EXPECT_EQ(apps[1].id, QStringLiteral("vendor-tool.desktop"));
}

TEST(DocumentInteractionDesktop, ParentTypesServeSubtypes) {
    Desktop d;
    d.app("/data-sys", "editor.desktop", "Editor", "text/plain;");
    d.app("/data-sys", "cview.desktop", "C Viewer", "text/x-csrc;");
    d.list("/config-home/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
    // The C source type inherits from text/plain: its own application first,
    // the text editor after it; the default of the parent type leads when the
    // type itself names none.
    QMimeType csrc = QMimeDatabase().mimeTypeForName("text/x-csrc");
    ASSERT_TRUE(csrc.inherits("text/plain"));
    EXPECT_EQ(d.idsFor("text/x-csrc"), (std::vector<std::string>{"editor.desktop", "cview.desktop"}));
    d.list("/config-home/mimeapps.list", "[Default Applications]\ntext/x-csrc=cview.desktop\n");
    EXPECT_EQ(d.idsFor("text/x-csrc"), (std::vector<std::string>{"cview.desktop", "editor.desktop"}));
}

TEST(DocumentInteractionDesktop, LocationsFromEnvironment) {
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* n :
         {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"})
        saved.push_back({n, qgetenv(n), qEnvironmentVariableIsSet(n)});
    qputenv("XDG_CONFIG_HOME", "/c/home");
    qputenv("XDG_CONFIG_DIRS", "/c/a:relative:/c/b/");
    qputenv("XDG_DATA_HOME", "not-absolute");
    qputenv("XDG_DATA_DIRS", "");
    qputenv("XDG_CURRENT_DESKTOP", "Test:Other");
    DesktopLocations l = DesktopLocations::fromEnvironment();
    for (const Saved& s : saved)
        s.set ? void(qputenv(s.name, s.value)) : void(qunsetenv(s.name));

    EXPECT_EQ(l.configDirs, (QStringList{"/c/home", "/c/a", "/c/b"}));
    EXPECT_EQ(l.dataDirs,
              (QStringList{QDir::homePath() + "/.local/share", "/usr/local/share", "/usr/share"}));
    EXPECT_EQ(l.desktops, (QStringList{"test", "other"}));
}

// ---------------------------------------------------------------------------
// The controller

// A screen-like delegate that records its callbacks.
class Recorder : public QWidget, public UIDocumentInteractionControllerDelegate {
public:
    QWidget*
    documentInteractionControllerViewControllerForPreview(UIDocumentInteractionController*) override {
        calls.push_back("host");
        return giveHost ? this : nullptr;
    }
    void documentInteractionControllerDidEndPreview(UIDocumentInteractionController* c) override {
        calls.push_back("endPreview");
        if (releaseInCallback) delete c;
    }
    void documentInteractionControllerDidDismissOpenInMenu(UIDocumentInteractionController* c) override {
        calls.push_back("dismissOpenIn");
        if (releaseInCallback) delete c;
    }
    void documentInteractionControllerDidDismissOptionsMenu(UIDocumentInteractionController* c) override {
        calls.push_back("dismissOptions");
        if (releaseInCallback) delete c;
    }
    size_t count(const std::string& call) const {
        return size_t(std::count(calls.begin(), calls.end(), call));
    }

    std::vector<std::string> calls;
    bool giveHost = true;
    bool releaseInCallback = false;
};

QStringList actionTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    return texts;
}

void key(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// Chooses an action the way the keyboard does: highlight it, press Return.
void choose(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) {
            menu->setActiveAction(a);
            key(menu, Qt::Key_Return);
            return;
        }
    ADD_FAILURE() << "no action " << text.toStdString();
}

class DocumentInteraction : public ::testing::Test {
protected:
    void SetUp() override {
        UIDocumentInteractionController::setDesktopLocationsForTesting(desktop.locations());
        QImage image(48, 32, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        png = desktop.tree.host("/files/photo.png");
        desktop.tree.dir("/files");
        ASSERT_TRUE(image.save(q(png), "PNG"));
        text = desktop.tree.write("/files/notes.txt", "first line\nsecond line\n");
        std::string bytes = "\x7f\x01\x02\x00\xff\xfe binary";
        bytes.resize(4096, '\0');
        binary = desktop.tree.write("/files/blob.bin", bytes);
        vanished = desktop.tree.host("/files/vanished.png");
        host.resize(800, 600);
        host.show();
    }
    void TearDown() override {
        delete controller;
        settle();
        UIDocumentInteractionController::setDesktopLocationsForTesting(std::nullopt);
    }
    UIDocumentInteractionController* make(const std::string& path) {
        delete controller;
        controller =
            UIDocumentInteractionController::interactionControllerWithURL(QUrl::fromLocalFile(q(path)));
        controller->setDelegate(&host);
        return controller;
    }
    bool openIn(const std::string& path) {
        return make(path)->presentOpenInMenuFromRect(host.rect(), &host, true);
    }
    bool options(const std::string& path) {
        return make(path)->presentOptionsMenuFromRect(host.rect(), &host, true);
    }

    bool appReady = (ensureApplication(), true); // before any widget
    Desktop desktop;
    Recorder host;
    UIDocumentInteractionController* controller = nullptr;
    std::string png, text, binary, vanished;
};

TEST_F(DocumentInteraction, PreviewShowsImagesAndText) {
    ASSERT_TRUE(make(png)->presentPreviewAnimated(true));
    DocumentPreview* preview = controller->presentedPreview();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->kind(), DocumentPreview::Kind::Image);
    EXPECT_EQ(preview->image().size(), QSize(48, 32));
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("photo.png"));
    EXPECT_EQ(preview->parentWidget(), &host);

    ASSERT_TRUE(make(text)->presentPreviewAnimated(true));
    preview = controller->presentedPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->kind(), DocumentPreview::Kind::Text);
    EXPECT_EQ(preview->text(), QStringLiteral("first line\nsecond line\n"));
    EXPECT_FALSE(preview->truncated());
}

TEST_F(DocumentInteraction, PreviewRecognisesContentNotName) {
    // An image under a name that says nothing, text without an extension,
    // and image bytes that do not decode.
    std::filesystem::copy_file(png, desktop.tree.host("/files/photo.dat"));
    desktop.tree.write("/files/README", "plain words\n");
    desktop.tree.write("/files/broken.png", "\x89PNG\r\n\x1a\n not really");
    ASSERT_TRUE(make(desktop.tree.host("/files/photo.dat"))->presentPreviewAnimated(true));
    EXPECT_EQ(controller->presentedPreview()->kind(), DocumentPreview::Kind::Image);
    ASSERT_TRUE(make(desktop.tree.host("/files/README"))->presentPreviewAnimated(true));
    EXPECT_EQ(controller->presentedPreview()->kind(), DocumentPreview::Kind::Text);
    EXPECT_FALSE(make(desktop.tree.host("/files/broken.png"))->presentPreviewAnimated(true));
}

TEST_F(DocumentInteraction, PreviewRefusesWhatItCannotShow) {
    desktop.tree.dir("/files/folder.txt");
    ::mkfifo(desktop.tree.host("/files/pipe.txt").c_str(), 0644);
    for (const std::string& path :
         {binary, vanished, desktop.tree.host("/files/folder.txt"), desktop.tree.host("/files/pipe.txt")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(make(path)->presentPreviewAnimated(true));
        EXPECT_EQ(controller->presentedPreview(), nullptr);
    }
    EXPECT_FALSE(UIDocumentInteractionController::interactionControllerWithURL(
                     QUrl("https://example.org/a.txt"), &host)
                     ->presentPreviewAnimated(true));
    // Without a widget to present from there is no preview either.
    host.giveHost = false;
    EXPECT_FALSE(make(png)->presentPreviewAnimated(true));
    auto* orphan =
        UIDocumentInteractionController::interactionControllerWithURL(QUrl::fromLocalFile(q(png)), &host);
    EXPECT_FALSE(orphan->presentPreviewAnimated(true)); // no delegate
    EXPECT_EQ(host.count("endPreview"), 0u);
}

TEST_F(DocumentInteraction, PreviewOfUnreadableFileFails) {
    // Root reads everything: take the rights of nobody for the check.
    std::string secret = desktop.tree.write("/files/secret.txt", "secret\n");
    ::chmod(secret.c_str(), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ::chmod(desktop.tree.root().c_str(), 0755);
        ::chmod(desktop.tree.host("/files").c_str(), 0755);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    bool shown = make(secret)->presentPreviewAnimated(true);
    bool menu = controller->presentOpenInMenuFromRect(host.rect(), &host, true);
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_FALSE(shown);
    EXPECT_FALSE(menu);
}

TEST_F(DocumentInteraction, LongTextIsCutAtTheBound) {
    // Three-byte characters across the bound: the one cut in half is left out.
    std::string body(DocumentPreview::maxTextBytes - 1, 'a');
    body += "\xe2\x82\xac\xe2\x82\xac tail\n";
    std::string big = desktop.tree.write("/files/big.txt", body);
    ASSERT_TRUE(make(big)->presentPreviewAnimated(true));
    DocumentPreview* preview = controller->presentedPreview();
    EXPECT_TRUE(preview->truncated());
    EXPECT_EQ(preview->text().size(), DocumentPreview::maxTextBytes - 1);
    EXPECT_FALSE(preview->text().contains(QChar::ReplacementCharacter));
}

TEST_F(DocumentInteraction, PreviewEndIsReportedOnce) {
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        host.calls.clear();
        ASSERT_TRUE(make(png)->presentPreviewAnimated(true));
        QPointer<DocumentPreview> preview = controller->presentedPreview();
        if (how == 0) preview->close();
        if (how == 1) key(preview, Qt::Key_Escape);
        if (how == 2) controller->dismissPreviewAnimated(true);
        settle();
        EXPECT_EQ(host.calls, (std::vector<std::string>{"host", "endPreview"}));
        EXPECT_EQ(controller->presentedPreview(), nullptr);
        EXPECT_TRUE(preview.isNull()); // the viewer is released
    }
}

TEST_F(DocumentInteraction, OpenInStartsTheChosenApplication) {
    desktop.app("/data-sys", "other.desktop", "Other", "image/png;");
    desktop.app("/data-sys", "default.desktop", "Default", "image/png;");
    desktop.list("/config-home/mimeapps.list", "[Default Applications]\nimage/png=default.desktop\n");
    qputenv("DOCINT_PROBE", "kept");
    for (const char* name : {"Default", "Other"}) {
        SCOPED_TRACE(name);
        host.calls.clear();
        ASSERT_TRUE(openIn(png));
        QMenu* menu = controller->presentedMenu();
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(actionTexts(menu), (QStringList{"Default", "Other"}));
        choose(menu, QString::fromLatin1(name));
        // The file is the one argument, and the environment is passed on.
        EXPECT_EQ(desktop.waitForMarker(name), png + "\nenv=kept\n");
        settle();
        EXPECT_EQ(host.calls, std::vector<std::string>{"dismissOpenIn"});
        EXPECT_EQ(controller->presentedMenu(), nullptr);
    }
    qunsetenv("DOCINT_PROBE");
}

TEST_F(DocumentInteraction, OpenInCancelledOrWithoutApplications) {
    desktop.app("/data-sys", "viewer.desktop", "Viewer", "image/png;");
    ASSERT_TRUE(openIn(png));
    QPointer<QMenu> menu = controller->presentedMenu();
    key(menu, Qt::Key_Escape);
    EXPECT_TRUE(host.calls.empty()); // reported from the event loop
    settle();
    EXPECT_EQ(host.calls, std::vector<std::string>{"dismissOpenIn"});
    EXPECT_TRUE(menu.isNull());
    EXPECT_FALSE(std::filesystem::exists(desktop.marker("Viewer")));

    // Text and the unknown binary have no application here; a vanished file
    // has no type at all.
    for (const std::string& path : {text, binary, vanished}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(openIn(path));
        EXPECT_EQ(controller->presentedMenu(), nullptr);
    }
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(DocumentInteraction, OptionsMenuCopiesPathAndShowsFolder) {
    desktop.app("/data-sys", "files.desktop", "Files", "inode/directory;");
    for (const std::string& path : {png, text, binary}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(options(path));
        EXPECT_EQ(actionTexts(controller->presentedMenu()), (QStringList{"Copy Path", "Show in Folder"}));
        controller->dismissMenuAnimated(true);
    }
    EXPECT_EQ(host.count("dismissOptions"), 3u);

    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(options(binary));
    choose(controller->presentedMenu(), QStringLiteral("Copy Path"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), q(binary));
    settle();

    ASSERT_TRUE(options(binary));
    choose(controller->presentedMenu(), QStringLiteral("Show in Folder"));
    EXPECT_EQ(desktop.waitForMarker("Files"), desktop.tree.host("/files") + "\nenv=\n");
    settle();
    EXPECT_EQ(host.count("dismissOptions"), 5u);
}

TEST_F(DocumentInteraction, OptionsMenuWithoutFolderApplicationOrFile) {
    ASSERT_TRUE(options(png)); // the clipboard is always there
    EXPECT_EQ(actionTexts(controller->presentedMenu()), QStringList{"Copy Path"});
    EXPECT_FALSE(options(vanished));
    EXPECT_FALSE(
        UIDocumentInteractionController::interactionControllerWithURL(QUrl("https://example.org/x"), &host)
            ->presentOptionsMenuFromRect(host.rect(), &host, true));
    EXPECT_FALSE(make(png)->presentOptionsMenuFromRect(QRect(), nullptr, true));
}

// The screen's chain: preview, else Open-In, else options.
TEST_F(DocumentInteraction, FallbackChainPerFile) {
    desktop.app("/data-sys", "viewer.desktop", "Viewer", "image/png;");
    struct Case {
        std::string path;
        const char* presented;
    };
    // photo2.png has a name of an image and bytes that do not decode: no
    // viewer, but the image applications by its name.
    std::filesystem::copy_file(binary, desktop.tree.host("/files/photo2.png"));
    const Case cases[] = {{png, "preview"},
                          {text, "preview"},
                          {desktop.tree.host("/files/photo2.png"), "openIn"},
                          {binary, "options"},
                          {vanished, "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        UIDocumentInteractionController* ctl = make(c.path);
        const char* got = ctl->presentPreviewAnimated(true)                           ? "preview"
                          : ctl->presentOpenInMenuFromRect(host.rect(), &host, true)  ? "openIn"
                          : ctl->presentOptionsMenuFromRect(host.rect(), &host, true) ? "options"
                                                                                      : "none";
        EXPECT_STREQ(got, c.presented);
    }
}

TEST_F(DocumentInteraction, NewPresentationEndsThePreviousOne) {
    desktop.app("/data-sys", "viewer.desktop", "Viewer", "image/png;");
    make(png);
    ASSERT_TRUE(controller->presentPreviewAnimated(true));
    ASSERT_TRUE(controller->presentOpenInMenuFromRect(host.rect(), &host, true));
    EXPECT_EQ(controller->presentedPreview(), nullptr);
    ASSERT_TRUE(controller->presentOptionsMenuFromRect(host.rect(), &host, true));
    settle();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"host", "endPreview", "dismissOpenIn"}));
    EXPECT_EQ(actionTexts(controller->presentedMenu()), QStringList{"Copy Path"});
}

TEST_F(DocumentInteraction, ReleasedDelegateOrControllerGetsNoCallback) {
    desktop.app("/data-sys", "viewer.desktop", "Viewer", "image/png;");
    // The delegate releases the controller in its callback.
    host.releaseInCallback = true;
    ASSERT_TRUE(make(png)->presentPreviewAnimated(true));
    controller->presentedPreview()->close();
    controller = nullptr; // released by the delegate
    ASSERT_TRUE(openIn(png));
    key(controller->presentedMenu(), Qt::Key_Escape);
    settle();
    controller = nullptr;
    EXPECT_EQ(host.count("endPreview"), 1u);
    EXPECT_EQ(host.count("dismissOpenIn"), 1u);
    host.releaseInCallback = false;

    // The controller goes while its menu and viewer are up: they go with it.
    ASSERT_TRUE(openIn(png));
    QPointer<QMenu> menu = controller->presentedMenu();
    delete controller;
    controller = nullptr;
    settle();
    EXPECT_TRUE(menu.isNull());
    ASSERT_TRUE(make(png)->presentPreviewAnimated(true));
    QPointer<DocumentPreview> preview = controller->presentedPreview();
    delete controller;
    controller = nullptr;
    EXPECT_TRUE(preview.isNull());

    // A QObject delegate that is destroyed hears nothing after.
    auto* other = new Recorder;
    other->show();
    make(png)->setDelegate(other);
    ASSERT_TRUE(controller->presentOpenInMenuFromRect(other->rect(), &host, true));
    delete other;
    EXPECT_EQ(controller->delegate(), nullptr);
    controller->dismissMenuAnimated(true);
    settle();
    EXPECT_EQ(host.count("dismissOpenIn"), 1u);
}

TEST_F(DocumentInteraction, NoProgramStartsWithRaisedRights) {
    if (getuid() != 0) GTEST_SKIP() << "needs to be able to change the effective user ID";
    desktop.app("/data-sys", "viewer.desktop", "Viewer", "image/png;");
    ASSERT_TRUE(openIn(png));
    // The real user ID differs from the effective one, as during a delete.
    LogCapture log;
    ::chmod(desktop.tree.root().c_str(), 0755);
    ASSERT_EQ(::seteuid(65534), 0);
    choose(controller->presentedMenu(), QStringLiteral("Viewer"));
    ASSERT_EQ(::seteuid(0), 0);
    settle();
    QThread::msleep(300);
    EXPECT_FALSE(std::filesystem::exists(desktop.marker("Viewer")));
    EXPECT_TRUE(log.contains("Not starting viewer.desktop while running with raised rights"));
    EXPECT_EQ(host.calls, std::vector<std::string>{"dismissOpenIn"});
}

} // namespace
