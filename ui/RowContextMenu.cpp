#include "ui/RowContextMenu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <vector>

#include "delete/DeleteFlow.h"
#include "model/NodePath.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/PathText.h"
#include "platform/uikit/UIDocumentInteractionController.h"
#include "ui/ZVDViewController.h"

namespace {

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

void RowContextMenu::popup(const NSIndexPath& indexPath, const QPoint& globalPos) {
    // No menu while the scan runs; else the row's, from the pointer.
    UITableView* table = screen_.tableView();
    Ref<ZVDNode> node = screen_.model().nodeAtRow(indexPath.row);
    if (!screen_.doneScan() || !table || !node) return;
    // The row the menu acts on is the one highlighted.
    if (!table->isEditing()) table->selectRowAtIndexPath(indexPath, false, UITableViewScrollPositionNone);
    delete menu_.data();
    auto* menu = new QMenu(table);
    menu->setObjectName(QStringLiteral("RowContextMenu"));
    fill(*menu, node);
    // Actions run before the menu's deletion is processed.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu_ = menu;
    menu->popup(globalPos);
}

// Copy Path's text: the host path, or, for one that is not valid UTF-8, the
// path as the shell writes it ($'...'), which reads back to the same bytes.
std::pair<QString, QString> RowContextMenu::copyablePath(const std::string& devicePath) {
    const std::string host = foundation::hostPath(devicePath);
    if (isUtf8(host)) return {QString::fromStdString(host), QString()};
    return {QString::fromStdString(shellQuoted(host)),
            QStringLiteral("The name is not valid UTF-8: the path is copied as the shell writes it")};
}

void RowContextMenu::fill(QMenu& menu, const Ref<ZVDNode>& node) {
    const bool file = node->hasFilename() && !node->filename().empty();
    const QString hostFile = file ? screen_.documents_.desktopPath(node->filename()) : QString();
    const QString name = text(node->name());
    QPointer<ZVDViewController> self(&screen_);
    // The row as it stands when the entry is chosen: the node's, if still listed.
    auto rowOfNode = [self, node]() -> std::optional<NSIndexPath> {
        if (!self) return std::nullopt;
        std::vector<Ref<ZVDNode>> nodes = self->currentNodes();
        auto it = std::find(nodes.begin(), nodes.end(), node);
        if (it == nodes.end()) return std::nullopt;
        return NSIndexPath::indexPathForRow(long(it - nodes.begin()), 0);
    };
    auto add = [&menu](const QString& title, const char* objectName, bool enabled, auto action) {
        QAction* a = menu.addAction(title);
        a->setObjectName(QString::fromLatin1(objectName));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, &menu, action);
        return a;
    };
    auto addCopyPath = [&](const std::string& devicePath) {
        auto [path, note] = copyablePath(devicePath);
        QAction* a = add(QStringLiteral("Copy Path"), "copyPathAction", true, [path] {
            if (QClipboard* c = QGuiApplication::clipboard()) c->setText(path);
        });
        if (!note.isEmpty()) {
            a->setToolTip(note + QStringLiteral(": ") + path);
            menu.setToolTipsVisible(true);
        }
    };

    add(QStringLiteral("Open"), "openAction", true, [self, rowOfNode] {
        if (auto ip = rowOfNode(); ip && self->tableView_) self->tableView_->tapRowAtIndexPath(*ip);
    });
    if (file) {
        // A controller only to ask what the desktop offers for the file.
        auto* probe = UIDocumentInteractionController::interactionControllerWithURL(
            QUrl::fromLocalFile(hostFile), &menu);
        add(QStringLiteral("Open With\u2026"), "openWithAction", probe->hasOpenInApplications(),
            [self, rowOfNode, node] {
                std::optional<NSIndexPath> ip = rowOfNode();
                if (!ip || !self->tableView_) return;
                self->tableView_->selectRowAtIndexPath(ip, false, UITableViewScrollPositionNone);
                self->documents_.openWith(node, ip->row);
            });
        if (node->childCount() > 0) {
            // A tap opens such a node's preview; this leads to what lies below it.
            add(QStringLiteral("Show Contents"), "showContentsAction", true, [self, rowOfNode, node] {
                std::optional<NSIndexPath> ip = rowOfNode();
                if (!ip || !self->tableView_) return;
                self->tableView_->selectRowAtIndexPath(ip, false, UITableViewScrollPositionNone);
                self->drillDown(*ip, node);
                self->setLastPath(ip);
            });
        }
        menu.addSeparator();
        add(QStringLiteral("Show in Folder"), "showInFolderAction", probe->canShowInFolder(),
            [probe] { probe->showInFolder(); });
        addCopyPath(node->filename());
    } else if (std::optional<std::string> folder = deviceFolderOfFiles(*node)) {
        // A folder or category whose files lie in one device folder (an
        // app's container, a package's folder, a plain folder): that folder.
        auto* probe = UIDocumentInteractionController::interactionControllerWithURL(
            QUrl::fromLocalFile(screen_.documents_.desktopPath(*folder)), &menu);
        menu.addSeparator();
        add(QStringLiteral("Show in Folder"), "showInFolderAction", probe->canShowInFolder(),
            [probe] { probe->showInFolder(); });
        addCopyPath(*folder);
    } else {
        menu.addSeparator();
    }
    add(QStringLiteral("Copy Name"), "copyNameAction", true, [name] {
        if (QClipboard* c = QGuiApplication::clipboard()) c->setText(name);
    });
    // The delete flow, for what it can delete.
    NodePath path = screen_.model().pathWithChild(node);
    menu.addSeparator();
    add(QStringLiteral("Delete\u2026"), "deleteAction", deleteKindForPath(path) != DeleteKindNone,
        [self, rowOfNode, path] {
            if (std::optional<NSIndexPath> ip = rowOfNode()) self->deletes_.confirmRowDelete(path, *ip);
        });
}
