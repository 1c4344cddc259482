// The window's menu bar, and with it the status bar and the find panel:
// every command with its shortcut beside it. File: Open Folder…, Export
// JSON…, Save Report…, Save Screenshot…, Close, Quit; View: Rescan, Stop,
// Sizes, Chart (Pie / Rings), Palette, Find…; Edit: Edit Mode, Delete…;
// Help: Keyboard Shortcuts, About. Items that would do nothing are disabled,
// and while the application ignores input every item but Stop and Quit.
#pragma once

#include <QMenuBar>
#include <QPointer>

#include "export/ExportFormat.h"
#include "ui/FindPanel.h"
#include "ui/ScanStatusBar.h"

class QAction;
class UINavigationController;
class ZVDAppDelegate;
class ZVDViewController;

class MenuBar : public QMenuBar {
    Q_OBJECT
public:
    // Puts itself, a status bar and a find panel into the delegate's window.
    explicit MenuBar(ZVDAppDelegate* delegate);

    // A new first screen (launch, rescan, another folder).
    void rootChanged(ZVDViewController* root);
    // Every item's enabled and checked state anew.
    void updateActions();

    // The commands behind the dialogs' answers.
    bool openFolder(const QString& folder);
    bool exportTo(ExportFormat format, const QString& file);
    bool saveScreenshot(const QString& file);
    // Opens the match's parent screen with the match's row selected.
    void openMatch(const NodePath& path);

    QAction* action(const char* objectName) const;
    ScanStatusBar* statusBar() const { return status_; }
    FindPanel* findPanel() const { return find_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add(QMenu* menu, const QString& text, const char* objectName, void (MenuBar::*slot)());
    UINavigationController* navigation() const;
    ZVDViewController* topScreen() const;
    void askForFolder();
    void askForExport(ExportFormat format);
    void askForScreenshot();
    void quit();
    void stop();
    void find();
    void toggleEditMode();
    void deleteSelection();
    void showShortcuts();
    void showAbout();
    void chooseChart(bool rings);
    void failed(const QString& title, const QString& message);

    ZVDAppDelegate* delegate_;
    const QObject* windowObject_ = nullptr; // compared only
    QPointer<ScanStatusBar> status_;
    QPointer<FindPanel> find_;
    bool quitPending_ = false;
};
