#include "ui/FindPanel.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/SizeText.h"

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 420;

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

FindPanel::FindPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("findPanel"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("findField"));
    field_->setPlaceholderText(QStringLiteral("Find by name, or a pattern such as *.db"));
    field_->setClearButtonEnabled(true);
    field_->installEventFilter(this);
    results_ = new QTreeWidget(this);
    results_->setObjectName(QStringLiteral("findResults"));
    results_->setColumnCount(3);
    results_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("In")});
    results_->setRootIsDecorated(false);
    results_->setUniformRowHeights(true);
    results_->setAllColumnsShowFocus(true);
    results_->header()->setStretchLastSection(true);
    results_->installEventFilter(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("findStatus"));
    column->addWidget(field_);
    column->addWidget(results_, 1);
    column->addWidget(status_);
    connect(field_, &QLineEdit::textChanged, this, &FindPanel::search);
    connect(results_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { choose(results_->indexOfTopLevelItem(item)); });
    connect(results_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { choose(results_->indexOfTopLevelItem(item)); });
    if (parent) parent->installEventFilter(this);
    hide();
}

FindPanel::~FindPanel() {
    finder_.cancel();
}

void FindPanel::setRoot(Ref<ZVDNode> root) {
    finder_.cancel();
    root_ = std::move(root);
    matches_.clear();
    results_->clear();
    status_->clear();
    if (isVisible()) search(field_->text());
}

void FindPanel::setArea(const QRect& area) {
    area_ = area;
    place();
}

void FindPanel::place() {
    QWidget* p = parentWidget();
    if (!p) return;
    QRect area = area_.isValid() ? area_ : p->rect();
    int w = std::min(kWidth, area.width() - 16);
    int h = std::min(kHeight, area.height() - 16);
    setGeometry(area.left() + (area.width() - w) / 2, area.top() + 8, std::max(0, w), std::max(0, h));
}

void FindPanel::open() {
    place();
    QFrame::show();
    raise();
    field_->setFocus();
    field_->selectAll();
    if (!field_->text().isEmpty()) search(field_->text());
}

void FindPanel::dismiss() {
    finder_.cancel();
    hide();
    if (QWidget* p = parentWidget()) p->setFocus();
}

void FindPanel::cancelSearch() {
    finder_.cancel();
}

void FindPanel::search(const QString& typed) {
    QPointer<FindPanel> self(this);
    if (!root_ || typed.isEmpty()) {
        finder_.cancel();
        latestSearch_ = shownSearch_ = 0;
        showResult(0, browse::FindResult());
        return;
    }
    latestSearch_ = finder_.find(root_, typed.toStdString(), [self](uint64_t n, browse::FindResult r) {
        // Back on the main thread; dropped if the panel has gone.
        QMetaObject::invokeMethod(
            self.data(),
            [self, n, r = std::move(r)]() mutable {
                if (self) self->showResult(n, std::move(r));
            },
            Qt::QueuedConnection);
    });
}

void FindPanel::showResult(uint64_t search, browse::FindResult result) {
    // A search the user has typed past is not shown.
    if (search != latestSearch_) return;
    shownSearch_ = search;
    const uint64_t total = result.total, more = result.more();
    matches_ = std::move(result.matches);
    results_->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(matches_.size()));
    for (const browse::FindMatch& m : matches_) {
        std::string where = m.categoryPath();
        size_t slash = where.rfind('/');
        where = slash == std::string::npos ? std::string() : where.substr(0, slash);
        auto* item = new QTreeWidgetItem(
            {text(m.path.back()->key()), text(sizeText(m.size)), text(where.empty() ? "Disk" : where)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(0, text(m.categoryPath()));
        items.push_back(item);
    }
    results_->addTopLevelItems(items);
    if (!items.isEmpty()) results_->setCurrentItem(items.front());
    results_->resizeColumnToContents(0);
    results_->resizeColumnToContents(1);
    QLocale locale;
    if (search == 0)
        status_->clear();
    else if (total == 0)
        status_->setText(QStringLiteral("No matches"));
    else if (more == 0)
        status_->setText(total == 1 ? QStringLiteral("1 match")
                                    : QStringLiteral("%1 matches").arg(locale.toString(qulonglong(total))));
    else
        status_->setText(QStringLiteral("The largest %1 of %2 matches (%3 more)")
                             .arg(locale.toString(qulonglong(matches_.size())),
                                  locale.toString(qulonglong(total)), locale.toString(qulonglong(more))));
}

QString FindPanel::statusText() const {
    return status_->text();
}

void FindPanel::choose(int row) {
    // A double click reports a click and an activation: the first chooses.
    if (!isVisible() || row < 0 || size_t(row) >= matches_.size()) return;
    NodePath path = matches_[size_t(row)].path;
    dismiss();
    emit matchChosen(path);
}

bool FindPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        return false;
    }
    if ((watched == field_ || watched == results_) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            dismiss();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose(results_->indexOfTopLevelItem(results_->currentItem()));
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (watched == field_) {
                // The field keeps the focus; the arrows move in the list.
                QCoreApplication::sendEvent(results_, event);
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
