// The table rows' context menu: Open, Open With, Show Contents, Show in
// Folder, Copy Path, Copy Name, and the delete flow's Delete.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <string>
#include <utility>

#include "model/ZVDNode.h"
#include "platform/uikit/UITableView.h"

class ZVDViewController;

class RowContextMenu {
public:
    explicit RowContextMenu(ZVDViewController& screen) : screen_(screen) {}
    RowContextMenu(const RowContextMenu&) = delete;
    RowContextMenu& operator=(const RowContextMenu&) = delete;

    // Selects the row (outside edit mode) and opens its menu at globalPos;
    // nothing while the scan runs.
    void popup(const NSIndexPath& indexPath, const QPoint& globalPos);
    // The menu while it is open.
    QMenu* menu() const { return menu_; }
    // The host path of a device path as Copy Path gives it, with a note
    // when it is shell-quoted.
    static std::pair<QString, QString> copyablePath(const std::string& devicePath);

private:
    // The menu's entries for the node; the delete flow's entry joins them at
    // the end.
    void fill(QMenu& menu, const Ref<ZVDNode>& node);

    ZVDViewController& screen_;
    QPointer<QMenu> menu_;
};
