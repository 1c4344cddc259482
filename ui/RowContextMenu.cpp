#include "ui/RowContextMenu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <unistd.h>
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
    UITableView* table = screen_.tableView();
    Ref<ZVDNode> node = screen_.model().nodeAtRow(indexPath.row);
    if (!node) return;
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

QString RowContextMenu::desktopPath(const std::string& devicePath) {
    const std::string host = foundation::hostPath(devicePath);
    if (isUtf8(host)) return QString::fromStdString(host);
    // A name that is not valid UTF-8 has no exact text: the desktop gets a
    // link to it, in a private folder of the screen's, named by its text.
    if (!openLinks_) openLinks_ = std::make_unique<foundation::PrivateFolder>("diskpie-open-");
    if (openLinks_->path().empty()) return QString::fromStdString(validUtf8(host));
    std::string link = openLinks_->path() + "/" + validUtf8(host.substr(host.find_last_of('/') + 1));
    ::unlink(link.c_str());
    if (::symlink(host.c_str(), link.c_str()) != 0) return QString::fromStdString(validUtf8(host));
    return QString::fromStdString(link);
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
    const QString hostFile = file ? desktopPath(node->filename()) : QString();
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
                self->presentRect_ = self->tableView_->viewportRectForRow(ip->row);
                self->presentView_ = self->tableView_->viewport();
                if (self->documentController_) {
                    self->documentController_->setDelegate(nullptr);
                    self->documentController_->deleteLater();
                }
                QUrl url = QUrl::fromLocalFile(self->rowMenu_.desktopPath(node->filename()));
                self->documentController_ =
                    UIDocumentInteractionController::interactionControllerWithURL(url, self);
                self->documentController_->setDelegate(self);
                self->setLastPath(ip);
                bool shown = self->documentController_->presentOpenInMenuFromRect(self->presentRect_,
                                                                                  self->presentView_, true);
                self->presentView_ = nullptr;
                if (!shown) self->endDocumentInteraction();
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
            QUrl::fromLocalFile(desktopPath(*folder)), &menu);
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
