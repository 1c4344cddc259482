#include "platform/uikit/UITableView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

// Rows follow the platform palette: their background is the palette's base
// colour; the selection and the separators are greys mixed from it toward the
// text colour (on a light palette, the greys of the device's table).
QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}
QColor rowColor(const QPalette& p) {
    return p.color(QPalette::Base);
}
QColor selectionColor(const QPalette& p) {
    return mix(p.color(QPalette::Base), p.color(QPalette::Text), 0.15);
}
QColor separatorColor(const QPalette& p) {
    return mix(p.color(QPalette::Base), p.color(QPalette::Text), 0.215);
}

// The frame around the keyboard's current row, above the row's cell.
class FocusFrame : public QWidget {
public:
    explicit FocusFrame(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("focusFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    }
};

const QColor kDeleteRed(255, 59, 48);
} // namespace

UITableViewCell::UITableViewCell(UITableViewCellStyle style, const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), style_(style), reuseIdentifier_(reuseIdentifier) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    textLabel_ = new UILabel(this);
    textLabel_->setObjectName(QStringLiteral("textLabel"));
    textLabel_->setFont(UIFont::systemFontOfSize(style == UITableViewCellStyleSubtitle ? 17 : 18));
    textLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    detailTextLabel_ = new UILabel(this);
    detailTextLabel_->setObjectName(QStringLiteral("detailTextLabel"));
    detailTextLabel_->setFont(UIFont::systemFontOfSize(style == UITableViewCellStyleSubtitle ? 12 : 17));
    detailTextLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (style == UITableViewCellStyleDefault) detailTextLabel_->hide();
}

void UITableViewCell::setAccessoryView(QWidget* view) {
    if (accessoryView_ == view) return;
    delete accessoryView_.data();
    accessoryView_ = view;
    if (view) {
        view->setParent(this);
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        view->show();
    }
    relayout();
}

void UITableViewCell::setSelected(bool selected, bool) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void UITableViewCell::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    update();
}

namespace {

// The round red control of a deletable row in editing mode: a white bar that
// turns upright while the row's "Delete" button shows.
class DeleteControl : public QAbstractButton {
public:
    explicit DeleteControl(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("deleteControl"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Delete"));
    }
    void setUpright(bool upright) {
        if (upright_ == upright) return;
        upright_ = upright;
        update();
    }
    bool upright() const { return upright_; }
    QSize sizeHint() const override { return QSize(kSide, kSide); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(kDeleteRed);
        p.drawEllipse(circle);
        p.setBrush(Qt::white);
        QPointF c = circle.center();
        QRectF bar = upright_ ? QRectF(c.x() - 1.5, c.y() - 6, 3, 12) : QRectF(c.x() - 6, c.y() - 1.5, 12, 3);
        p.drawRoundedRect(bar, 1, 1);
    }

private:
    static constexpr int kSide = 24;
    bool upright_ = false;
};

} // namespace

void UITableViewCell::setEditing(bool editing, bool deletable) {
    editing_ = editing;
    deletable_ = deletable;
    bool show = editing && deletable;
    if (show && !deleteControl_) {
        deleteControl_ = new DeleteControl(this);
        connect(deleteControl_, &QAbstractButton::clicked, this, [this] {
            if (revealAction_) revealAction_();
        });
        confirmButton_ = new QPushButton(QStringLiteral("Delete"), this);
        confirmButton_->setObjectName(QStringLiteral("deleteConfirmationButton"));
        confirmButton_->setFocusPolicy(Qt::NoFocus);
        confirmButton_->setCursor(Qt::PointingHandCursor);
        confirmButton_->setStyleSheet(
            QStringLiteral("QPushButton { background: rgb(255,59,48); color: white; border: none; font-size: "
                           "15px; padding: 0 14px; }"));
        confirmButton_->hide();
        connect(confirmButton_, &QPushButton::clicked, this, [this] {
            if (commitAction_) commitAction_();
        });
    }
    if (!show) confirming_ = false;
    if (deleteControl_) {
        deleteControl_->setVisible(show);
        static_cast<DeleteControl*>(deleteControl_)->setUpright(confirming_);
        confirmButton_->setVisible(confirming_);
    }
    relayout();
}

void UITableViewCell::setShowingDeleteConfirmation(bool showing) {
    showing = showing && showsDeleteControl();
    if (confirming_ == showing) return;
    confirming_ = showing;
    setEditing(editing_, deletable_);
}

void UITableViewCell::setDeleteActions(std::function<void()> reveal, std::function<void()> commit) {
    revealAction_ = std::move(reveal);
    commitAction_ = std::move(commit);
}

void UITableViewCell::resizeEvent(QResizeEvent*) {
    relayout();
}

void UITableViewCell::relayout() {
    int w = width(), h = height();
    int left = kMargin;
    // The delete control always pushes the content aside; a row without one
    // moves only when it indents while editing.
    if (showsDeleteControl() || (editing_ && indentWhileEditing_)) left += kEditingIndent;
    int right = w - kMargin;
    if (deleteControl_ && deleteControl_->isVisible()) {
        QSize s = deleteControl_->sizeHint();
        deleteControl_->setGeometry(kMargin - 4 + (kEditingIndent - s.width()) / 2, (h - s.height()) / 2,
                                    s.width(), s.height());
    }
    if (confirming_ && confirmButton_) {
        // The button fills the right edge of the row and covers the accessory.
        int bw = std::max(confirmButton_->sizeHint().width(), 82);
        confirmButton_->setGeometry(w - bw, 0, bw, h - 1);
        right = w - bw - 8;
        if (accessoryView_) accessoryView_->hide();
    } else if (accessoryView_) {
        accessoryView_->show();
        QSize s = accessoryView_->size();
        accessoryView_->setGeometry(right - s.width(), (h - s.height()) / 2, s.width(), s.height());
        right -= s.width() + 10;
    }
    int textW = std::max(0, right - left);
    if (style_ == UITableViewCellStyleSubtitle) {
        int th = textLabel_->sizeHint().height();
        int dh = detailTextLabel_->sizeHint().height();
        int top = std::max(0, (h - th - dh - 2) / 2);
        textLabel_->setGeometry(left, top, textW, th);
        detailTextLabel_->setGeometry(left, top + th + 2, textW, dh);
    } else {
        textLabel_->setGeometry(left, 0, textW, h);
        detailTextLabel_->setGeometry(left, 0, textW, h);
        detailTextLabel_->setTextAlignment(NSTextAlignmentRight);
    }
}

void UITableViewCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), (selected_ || highlighted_) ? selectionColor(palette()) : rowColor(palette()));
    p.setPen(separatorColor(palette()));
    p.drawLine(kMargin, height() - 1, width(), height() - 1);
}

UITableView::UITableView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(int(rowHeight_ / 2));
    focusFrame_ = new FocusFrame(viewport());
}

UITableView::~UITableView() {
    for (auto& [id, cells] : reusePool_)
        for (UITableViewCell* c : cells)
            delete c;
    for (auto& [row, c] : visible_)
        delete c;
}

void UITableView::registerClass(CellFactory factory, const QString& reuseIdentifier) {
    factories_[reuseIdentifier] = std::move(factory);
}

UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(const QString& reuseIdentifier,
                                                                const NSIndexPath&) {
    auto& pool = reusePool_[reuseIdentifier];
    if (!pool.empty()) {
        UITableViewCell* c = pool.back();
        pool.pop_back();
        c->prepareForReuse();
        return c;
    }
    auto it = factories_.find(reuseIdentifier);
    if (it == factories_.end()) return nullptr;
    UITableViewCell* c = it->second(UITableViewCellStyleDefault, reuseIdentifier);
    ++cellsCreated_;
    return c;
}

void UITableView::enqueue(UITableViewCell* cell) {
    cell->hide();
    cell->setSelected(false, false);
    cell->setHighlighted(false);
    reusePool_[cell->reuseIdentifier()].push_back(cell);
}

void UITableView::reloadData() {
    for (auto& [row, c] : visible_)
        enqueue(c);
    visible_.clear();
    rows_ = dataSource_ ? std::max(0L, dataSource_->numberOfRowsInSection(this, 0)) : 0;
    if (selected_ && selected_->row >= rows_) selected_.reset();
    if (keyboardRow_ >= rows_) keyboardRow_ = rows_ - 1;
    updateScrollRange();
    layoutCells();
    viewport()->update();
}

void UITableView::setRowHeight(double h) {
    rowHeight_ = std::max(1.0, h);
    reloadData();
}

void UITableView::updateScrollRange() {
    double total = rows_ * rowHeight_;
    int range = int(std::max(0.0, std::ceil(total - viewport()->height())));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, range);
}

void UITableView::layoutCells() {
    if (laying_) return;
    laying_ = true;
    // A slide still running ends here: every cell goes to its place now.
    delete rowSlide_.data();
    int top = verticalScrollBar()->value();
    int vh = viewport()->height();
    long first = long(top / rowHeight_);
    long last = std::min(rows_ - 1, long((top + std::max(0, vh - 1)) / rowHeight_));
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (it->first < first || it->first > last) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (long r = first; dataSource_ && r <= last && r >= 0; ++r) {
        UITableViewCell*& slot = visible_[r];
        if (!slot) {
            slot = dataSource_->cellForRowAtIndexPath(this, NSIndexPath::indexPathForRow(r, 0));
            if (!slot) {
                visible_.erase(r);
                continue;
            }
            slot->setParent(viewport());
        }
        UITableViewCell* c = slot;
        bool deletable = editing_ && canEditRow(r);
        if (!deletable && confirmRow_ == r) confirmRow_ = -1;
        QPointer<UITableView> self(this);
        auto rowOf = [self, c]() -> long {
            if (self)
                for (auto& [row, cell] : self->visible_)
                    if (cell == c) return row;
            return -1;
        };
        c->setDeleteActions(
            [self, rowOf] {
                if (long row = rowOf(); row >= 0)
                    self->showDeleteConfirmationForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
            },
            [self, rowOf] {
                if (long row = rowOf(); row >= 0) self->commitDeleteForRow(row);
            });
        c->setEditing(editing_, deletable);
        c->setShowingDeleteConfirmation(deletable && confirmRow_ == r);
        c->setSelected(selected_ && selected_->row == r, false);
        c->setGeometry(0, int(std::lround(r * rowHeight_)) - top, viewport()->width(),
                       int(std::lround(rowHeight_)));
        c->show();
    }
    placeFocusFrame();
    laying_ = false;
}

QRect UITableView::viewportRectForRow(long row) const {
    return rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0))
        .translated(0, -verticalScrollBar()->value());
}

void UITableView::placeFocusFrame() {
    if (!hasFocus() || keyboardRow_ < 0 || keyboardRow_ >= rows_) {
        focusFrame_->hide();
        return;
    }
    focusFrame_->setGeometry(viewportRectForRow(keyboardRow_));
    focusFrame_->raise();
    focusFrame_->show();
}

void UITableView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    placeFocusFrame();
}

void UITableView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    placeFocusFrame();
}

void UITableView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateScrollRange();
    layoutCells();
}

void UITableView::scrollContentsBy(int, int) {
    layoutCells();
}

void UITableView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), rowColor(palette()));
}

bool UITableView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        long r = rowAt(help->pos());
        QString tip = (r >= 0 && delegate_)
                          ? delegate_->toolTipForRowAtIndexPath(this, NSIndexPath::indexPathForRow(r, 0))
                          : QString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport(), viewportRectForRow(r));
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void UITableView::contextMenuEvent(QContextMenuEvent* e) {
    bool byMouse = e->reason() == QContextMenuEvent::Mouse;
    long r = byMouse ? rowAt(e->pos()) : (selected_ ? selected_->row : keyboardRow_);
    if (!delegate_ || r < 0 || r >= rows_) {
        e->ignore();
        return;
    }
    NSIndexPath ip = NSIndexPath::indexPathForRow(r, 0);
    if (!byMouse) scrollToRowAtIndexPath(ip, UITableViewScrollPositionNone, false);
    QRect rect = viewportRectForRow(r);
    QPoint at = byMouse
                    ? e->globalPos()
                    : viewport()->mapToGlobal(QPoint(rect.left() + UITableViewCell::kMargin, rect.bottom()));
    delegate_->contextMenuRequestedForRowAtIndexPath(this, ip, rect, at);
}

long UITableView::rowAt(QPoint pos) const {
    double y = pos.y() + verticalScrollBar()->value();
    long r = long(std::floor(y / rowHeight_));
    return (r >= 0 && r < rows_) ? r : -1;
}

QRect UITableView::rectForRowAtIndexPath(const NSIndexPath& ip) const {
    return QRect(0, int(std::lround(ip.row * rowHeight_)), viewport()->width(), int(std::lround(rowHeight_)));
}

UITableViewCell* UITableView::cellForRowAtIndexPath(const NSIndexPath& ip) const {
    auto it = visible_.find(ip.row);
    return (ip.section == 0 && it != visible_.end()) ? it->second : nullptr;
}

std::vector<UITableViewCell*> UITableView::visibleCells() const {
    std::vector<UITableViewCell*> out;
    for (auto& [r, c] : visible_)
        out.push_back(c);
    return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
    std::vector<NSIndexPath> out;
    for (auto& [r, c] : visible_)
        out.push_back(NSIndexPath::indexPathForRow(r, 0));
    return out;
}

void UITableView::scrollToRowAtIndexPath(const NSIndexPath& ip, UITableViewScrollPosition position, bool) {
    if (ip.row < 0 || ip.row >= rows_) return;
    QRect r = rectForRowAtIndexPath(ip);
    int vh = viewport()->height();
    int top = verticalScrollBar()->value();
    int to = top;
    switch (position) {
    case UITableViewScrollPositionTop:
        to = r.top();
        break;
    case UITableViewScrollPositionMiddle:
        to = r.center().y() - vh / 2;
        break;
    case UITableViewScrollPositionBottom:
        to = r.bottom() + 1 - vh;
        break;
    case UITableViewScrollPositionNone:
        if (r.top() < top)
            to = r.top();
        else if (r.bottom() + 1 > top + vh)
            to = r.bottom() + 1 - vh;
        break;
    }
    verticalScrollBar()->setValue(to);
    layoutCells();
}

void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> ip, bool animated,
                                       UITableViewScrollPosition position) {
    if (selected_) {
        if (UITableViewCell* c = cellForRowAtIndexPath(*selected_)) c->setSelected(false, animated);
    }
    selected_.reset();
    if (!ip || ip->section != 0 || ip->row < 0 || ip->row >= rows_) return;
    selected_ = ip;
    keyboardRow_ = ip->row;
    if (position != UITableViewScrollPositionNone) scrollToRowAtIndexPath(*ip, position, animated);
    if (UITableViewCell* c = cellForRowAtIndexPath(*ip)) c->setSelected(true, animated);
    placeFocusFrame();
}

void UITableView::setKeyboardRow(long row) {
    if (row < 0 || row >= rows_) return;
    keyboardRow_ = row;
    placeFocusFrame();
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& ip, bool animated) {
    if (!selected_ || !(*selected_ == ip)) return;
    if (UITableViewCell* c = cellForRowAtIndexPath(ip)) c->setSelected(false, animated);
    selected_.reset();
}

void UITableView::setEditing(bool editing, bool) {
    if (editing_ == editing) return;
    editing_ = editing;
    confirmRow_ = -1;
    pressedRow_ = -1;
    // Rows cannot stay selected while the table is edited.
    if (editing && selected_) selectRowAtIndexPath(std::nullopt, false, UITableViewScrollPositionNone);
    layoutCells();
}

bool UITableView::canEditRow(long row) const {
    return dataSource_ && row >= 0 && row < rows_ &&
           dataSource_->canEditRowAtIndexPath(const_cast<UITableView*>(this),
                                              NSIndexPath::indexPathForRow(row, 0));
}

std::optional<NSIndexPath> UITableView::deleteConfirmationIndexPath() const {
    if (confirmRow_ < 0) return std::nullopt;
    return NSIndexPath::indexPathForRow(confirmRow_, 0);
}

void UITableView::showDeleteConfirmationForRowAtIndexPath(const NSIndexPath& ip) {
    if (!editing_ || ip.section != 0 || !canEditRow(ip.row)) return;
    confirmRow_ = ip.row;
    layoutCells();
}

void UITableView::hideDeleteConfirmation() {
    if (confirmRow_ < 0) return;
    confirmRow_ = -1;
    layoutCells();
}

void UITableView::commitDeleteForRow(long row) {
    if (!editing_ || row != confirmRow_ || !dataSource_) return;
    hideDeleteConfirmation();
    dataSource_->commitEditingStyle(this, UITableViewCellEditingStyleDelete,
                                    NSIndexPath::indexPathForRow(row, 0));
}

void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths,
                                         UITableViewRowAnimation animation) {
    lastRowAnimation_ = animation;
    std::vector<long> gone;
    for (const auto& ip : indexPaths)
        if (ip.section == 0 && ip.row >= 0 && ip.row < rows_) gone.push_back(ip.row);
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    auto shifted = [&gone](long row) -> long {
        if (std::binary_search(gone.begin(), gone.end(), row)) return -1;
        return row - long(std::lower_bound(gone.begin(), gone.end(), row) - gone.begin());
    };
    std::map<long, UITableViewCell*> kept;
    std::vector<std::pair<QPointer<UITableViewCell>, int>> from;
    for (auto& [row, c] : visible_) {
        if (long to = shifted(row); to >= 0) {
            kept[to] = c;
            from.emplace_back(c, c->y());
        } else {
            enqueue(c);
        }
    }
    visible_ = std::move(kept);
    if (selected_) {
        long to = shifted(selected_->row);
        if (to >= 0)
            selected_->row = to;
        else
            selected_.reset();
    }
    if (keyboardRow_ >= 0) {
        long below = long(std::lower_bound(gone.begin(), gone.end(), keyboardRow_) - gone.begin());
        keyboardRow_ = std::max(0L, keyboardRow_ - below);
    }
    confirmRow_ = confirmRow_ >= 0 ? shifted(confirmRow_) : -1;
    rows_ = dataSource_ ? std::max(0L, dataSource_->numberOfRowsInSection(this, 0)) : 0;
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (it->first >= rows_) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    if (keyboardRow_ >= rows_) keyboardRow_ = rows_ - 1;
    updateScrollRange();
    layoutCells();
    viewport()->update();
    // The rows below slide up into the gap from where they were.
    struct Move {
        QPointer<UITableViewCell> cell;
        int from, to;
    };
    std::vector<Move> moves;
    for (auto& [cell, y] : from)
        if (cell && cell->isVisible() && cell->y() != y) moves.push_back({cell, y, cell->y()});
    if (moves.empty() || !isVisible()) return;
    rowSlide_ = new QVariantAnimation(this);
    rowSlide_->setDuration(kRowSlideMs);
    rowSlide_->setStartValue(0.0);
    rowSlide_->setEndValue(1.0);
    rowSlide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(rowSlide_, &QVariantAnimation::valueChanged, this, [moves](const QVariant& v) {
        double t = v.toDouble();
        for (const Move& m : moves)
            if (m.cell) m.cell->move(m.cell->x(), int(std::lround(m.from + (m.to - m.from) * t)));
    });
    for (const Move& m : moves)
        m.cell->move(m.cell->x(), m.from);
    rowSlide_->start(QAbstractAnimation::DeleteWhenStopped);
}

void UITableView::tapRowAtIndexPath(const NSIndexPath& ip) {
    if (ip.row < 0 || ip.row >= rows_) return;
    std::optional<NSIndexPath> chosen =
        delegate_ ? delegate_->willSelectRowAtIndexPath(this, ip) : std::optional(ip);
    if (!chosen) return;
    selectRowAtIndexPath(chosen, false, UITableViewScrollPositionNone);
    if (delegate_) delegate_->didSelectRowAtIndexPath(this, *chosen);
}

void UITableView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore(); // the window's own buttons (back) act on it
        return;
    }
    if (editing_) {
        // A press beside a shown "Delete" button takes it back.
        hideDeleteConfirmation();
        return;
    }
    pressedRow_ = rowAt(e->position().toPoint());
    if (UITableViewCell* c = cellForRowAtIndexPath(NSIndexPath::indexPathForRow(pressedRow_, 0)))
        c->setHighlighted(true);
}

void UITableView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    long pressed = pressedRow_;
    pressedRow_ = -1;
    if (pressed < 0) return;
    if (UITableViewCell* c = cellForRowAtIndexPath(NSIndexPath::indexPathForRow(pressed, 0)))
        c->setHighlighted(false);
    if (rowAt(e->position().toPoint()) == pressed)
        tapRowAtIndexPath(NSIndexPath::indexPathForRow(pressed, 0));
}

bool UITableView::editingKeyPress(QKeyEvent* e) {
    if (e->modifiers() & ~Qt::KeypadModifier) return false;
    switch (e->key()) {
    case Qt::Key_Delete:
        if (!selected_ || !canEditRow(selected_->row)) return false;
        showDeleteConfirmationForRowAtIndexPath(*selected_);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (confirmRow_ < 0) return true; // rows are not opened while editing
        commitDeleteForRow(confirmRow_);
        return true;
    case Qt::Key_Escape:
        if (confirmRow_ < 0) return false;
        hideDeleteConfirmation();
        return true;
    default:
        return false;
    }
}

void UITableView::keyPressEvent(QKeyEvent* e) {
    if (editing_ && editingKeyPress(e)) return;
    if (rows_ == 0 || e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) {
        e->ignore();
        return;
    }
    long current = selected_ ? selected_->row : keyboardRow_;
    long target = -1;
    switch (e->key()) {
    case Qt::Key_Down:
        target = selected_ ? current + 1 : std::max(0L, current);
        break;
    case Qt::Key_Up:
        target = selected_ ? current - 1 : (current >= 0 ? current : 0);
        break;
    case Qt::Key_PageDown:
        target = std::max(0L, current) + std::max(1L, long(viewport()->height() / rowHeight_));
        break;
    case Qt::Key_PageUp:
        target = std::max(0L, current) - std::max(1L, long(viewport()->height() / rowHeight_));
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = rows_ - 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected_) tapRowAtIndexPath(*selected_);
        return;
    default:
        if (!e->text().isEmpty() && e->text().at(0).isPrint() && keyboardSearch(e->text())) return;
        e->ignore();
        return;
    }
    target = std::clamp(target, 0L, rows_ - 1);
    NSIndexPath ip = NSIndexPath::indexPathForRow(target, 0);
    if (editing_) {
        // While editing the keys move the row that Delete acts on; nothing opens.
        if (confirmRow_ != target) hideDeleteConfirmation();
        selectRowAtIndexPath(ip, false, UITableViewScrollPositionNone);
        scrollToRowAtIndexPath(ip, UITableViewScrollPositionNone, false);
        return;
    }
    std::optional<NSIndexPath> chosen =
        delegate_ ? delegate_->willSelectRowAtIndexPath(this, ip) : std::optional(ip);
    if (!chosen) return;
    selectRowAtIndexPath(chosen, false, UITableViewScrollPositionNone);
    scrollToRowAtIndexPath(*chosen, UITableViewScrollPositionNone, false);
}

bool UITableView::keyboardSearch(const QString& text) {
    if (!dataSource_) return false;
    // Letters typed in quick succession add up to one search.
    if (!searchClock_.isValid() || searchClock_.elapsed() > QApplication::keyboardInputInterval())
        search_.clear();
    searchClock_.start();
    search_ += text;
    for (long r = 0; r < rows_; ++r) {
        NSIndexPath ip = NSIndexPath::indexPathForRow(r, 0);
        if (!dataSource_->keyboardSearchTextForRowAtIndexPath(this, ip).startsWith(search_,
                                                                                   Qt::CaseInsensitive))
            continue;
        std::optional<NSIndexPath> chosen =
            delegate_ ? delegate_->willSelectRowAtIndexPath(this, ip) : std::optional(ip);
        if (chosen) {
            selectRowAtIndexPath(chosen, false, UITableViewScrollPositionNone);
            scrollToRowAtIndexPath(*chosen, UITableViewScrollPositionNone, false);
        }
        break;
    }
    return true;
}
