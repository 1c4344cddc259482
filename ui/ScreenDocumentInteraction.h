// A browser screen's files handed to the desktop: a tapped file's preview,
// else its Open-In menu, else its options menu, the menus presented from the
// tapped row or slice; the context menu's Open With; and the host paths the
// desktop is given. The screen is the controller's delegate and ends the
// interaction here when its presentation has ended.
#pragma once

#include <QPointer>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "model/ZVDNode.h"
#include "platform/foundation/PrivateFolder.h"
#include "platform/uikit/UIDocumentInteractionController.h"

class ZVDViewController;

class ScreenDocumentInteraction {
public:
    explicit ScreenDocumentInteraction(ZVDViewController& screen) : screen_(screen) {}
    ~ScreenDocumentInteraction();
    ScreenDocumentInteraction(const ScreenDocumentInteraction&) = delete;
    ScreenDocumentInteraction& operator=(const ScreenDocumentInteraction&) = delete;

    // While a slice's tap runs: a file's menus hang from that slice rather
    // than from the file's row (nullopt: from the row again).
    void presentFromSlice(std::optional<size_t> slice) { slice_ = slice; }
    // The preview of the file of the row's node, else its Open-In menu, else
    // its options menu; when none can be shown, nothing.
    void openFile(const Ref<ZVDNode>& node, long row);
    // Open With: the Open-In menu alone, from the row, which becomes lastPath.
    void openWith(const Ref<ZVDNode>& node, long row);
    // The presentation has ended: the lastPath row deselected (animated),
    // lastPath cleared, the controller let go.
    void end();
    // The controller while one is presented.
    UIDocumentInteractionController* controller() const { return controller_; }

    // The host path of a device path as the desktop opens it: the path, or
    // for a name that is not valid UTF-8 a link to it.
    QString desktopPath(const std::string& devicePath);

private:
    // A controller for the node's file, delegate the screen, in place of any
    // earlier one.
    UIDocumentInteractionController* makeController(const Ref<ZVDNode>& node);
    void release();

    ZVDViewController& screen_;
    QPointer<UIDocumentInteractionController> controller_;
    std::optional<size_t> slice_;
    std::unique_ptr<foundation::PrivateFolder> openLinks_; // links desktopPath made
};
