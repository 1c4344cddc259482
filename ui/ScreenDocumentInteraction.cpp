#include "ui/ScreenDocumentInteraction.h"

#include <QRect>
#include <QUrl>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/PathText.h"
#include "ui/ZVDViewController.h"

ScreenDocumentInteraction::~ScreenDocumentInteraction() {
    if (controller_) controller_->setDelegate(nullptr);
}

UIDocumentInteractionController* ScreenDocumentInteraction::makeController(const Ref<ZVDNode>& node) {
    release();
    QUrl url = QUrl::fromLocalFile(desktopPath(node->filename()));
    controller_ = UIDocumentInteractionController::interactionControllerWithURL(url, &screen_);
    controller_->setDelegate(&screen_);
    return controller_;
}

void ScreenDocumentInteraction::release() {
    if (!controller_) return;
    controller_->setDelegate(nullptr);
    controller_->deleteLater();
    controller_ = nullptr;
}

void ScreenDocumentInteraction::openFile(const Ref<ZVDNode>& node, long row) {
    UIDocumentInteractionController* c = makeController(node);
    // The menus hang from the tapped slice, else from the row in the table's
    // viewport, else from the screen's whole view.
    QWidget* view = screen_.view();
    QRect from = view->rect();
    if (PieChartView* chart = screen_.chart(); chart && slice_) {
        view = chart;
        from = chart->anchorRectForSliceAtIndex(*slice_);
    } else if (UITableView* table = screen_.tableView()) {
        view = table->viewport();
        from = table->viewportRectForRow(row);
    }
    bool presented = c->presentPreviewAnimated(true) || c->presentOpenInMenuFromRect(from, view, true) ||
                     c->presentOptionsMenuFromRect(from, view, true);
    if (!presented) release();
}

void ScreenDocumentInteraction::openWith(const Ref<ZVDNode>& node, long row) {
    UITableView* table = screen_.tableView();
    if (!table) return;
    UIDocumentInteractionController* c = makeController(node);
    screen_.setLastPath(NSIndexPath::indexPathForRow(row, 0));
    if (!c->presentOpenInMenuFromRect(table->viewportRectForRow(row), table->viewport(), true)) end();
}

void ScreenDocumentInteraction::end() {
    std::optional<NSIndexPath> last = screen_.lastPath();
    if (UITableView* table = screen_.tableView(); table && last) table->deselectRowAtIndexPath(*last, true);
    screen_.setLastPath(std::nullopt);
    // The controller goes once its presentation has ended.
    release();
}

QString ScreenDocumentInteraction::desktopPath(const std::string& devicePath) {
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
