#include "platform/uikit/UITableView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

// Rows follow the platform palette: their background is the palette's base
// colour; the selection and the separators are greys mixed from it toward the
// text colour (on a light palette, the greys of the device's table).
QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t), float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}
QColor rowColor(const QPalette& p) { return p.color(QPalette::Base); }
QColor selectionColor(const QPalette& p) { return mix(p.color(QPalette::Base), p.color(QPalette::Text), 0.15); }
QColor separatorColor(const QPalette& p) { return mix(p.color(QPalette::Base), p.color(QPalette::Text), 0.215); }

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

void UITableViewCell::setEditing(bool editing, bool deletable, std::function<void()> deleteAction) {
    editing_ = editing;
    deleteAction_ = std::move(deleteAction);
    bool show = editing && deletable;
    if (show && !deleteControl_) {
        deleteControl_ = new QPushButton(QStringLiteral("Delete"), this);
        deleteControl_->setObjectName(QStringLiteral("deleteControl"));
        deleteControl_->setFocusPolicy(Qt::NoFocus);
        deleteControl_->setStyleSheet(QStringLiteral(
            "QPushButton { background: rgb(255,59,48); color: white; border: none; border-radius: 4px; padding: 4px 10px; }"));
        connect(deleteControl_, &QPushButton::clicked, this, [this] {
            if (deleteAction_) deleteAction_();
        });
    }
    if (deleteControl_) deleteControl_->setVisible(show);
    relayout();
}

void UITableViewCell::resizeEvent(QResizeEvent*) { relayout(); }

void UITableViewCell::relayout() {
    int w = width(), h = height();
    int left = kMargin;
    if (editing_ && indentWhileEditing_) left += 38;
    int right = w - kMargin;
    if (deleteControl_ && deleteControl_->isVisible()) {
        QSize s = deleteControl_->sizeHint();
        deleteControl_->setGeometry(right - s.width(), (h - s.height()) / 2, s.width(), s.height());
        right -= s.width() + 8;
    }
    if (accessoryView_) {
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
        for (UITableViewCell* c : cells) delete c;
    for (auto& [row, c] : visible_) delete c;
}

void UITableView::registerClass(CellFactory factory, const QString& reuseIdentifier) {
    factories_[reuseIdentifier] = std::move(factory);
}

UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(const QString& reuseIdentifier, const NSIndexPath&) {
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
    for (auto& [row, c] : visible_) enqueue(c);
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
        bool deletable = editing_ && dataSource_->canEditRowAtIndexPath(this, NSIndexPath::indexPathForRow(r, 0));
        QPointer<UITableView> self(this);
        c->setEditing(editing_, deletable, [self, c] {
            if (!self) return;
            for (auto& [row, cell] : self->visible_)
                if (cell == c) {
                    self->dataSource_->commitEditingStyle(self, UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(row, 0));
                    return;
                }
        });
        c->setSelected(selected_ && selected_->row == r, false);
        c->setGeometry(0, int(std::lround(r * rowHeight_)) - top, viewport()->width(), int(std::lround(rowHeight_)));
        c->show();
    }
    placeFocusFrame();
    laying_ = false;
}

QRect UITableView::viewportRectForRow(long row) const {
    return rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)).translated(0, -verticalScrollBar()->value());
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

void UITableView::scrollContentsBy(int, int) { layoutCells(); }

void UITableView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), rowColor(palette()));
}

bool UITableView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        long r = rowAt(help->pos());
        QString tip = (r >= 0 && delegate_) ? delegate_->toolTipForRowAtIndexPath(this, NSIndexPath::indexPathForRow(r, 0)) : QString();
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
    QPoint at = byMouse ? e->globalPos() : viewport()->mapToGlobal(QPoint(rect.left() + UITableViewCell::kMargin, rect.bottom()));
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
    for (auto& [r, c] : visible_) out.push_back(c);
    return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
    std::vector<NSIndexPath> out;
    for (auto& [r, c] : visible_) out.push_back(NSIndexPath::indexPathForRow(r, 0));
    return out;
}

void UITableView::scrollToRowAtIndexPath(const NSIndexPath& ip, UITableViewScrollPosition position, bool) {
    if (ip.row < 0 || ip.row >= rows_) return;
    QRect r = rectForRowAtIndexPath(ip);
    int vh = viewport()->height();
    int top = verticalScrollBar()->value();
    int to = top;
    switch (position) {
    case UITableViewScrollPositionTop: to = r.top(); break;
    case UITableViewScrollPositionMiddle: to = r.center().y() - vh / 2; break;
    case UITableViewScrollPositionBottom: to = r.bottom() + 1 - vh; break;
    case UITableViewScrollPositionNone:
        if (r.top() < top) to = r.top();
        else if (r.bottom() + 1 > top + vh) to = r.bottom() + 1 - vh;
        break;
    }
    verticalScrollBar()->setValue(to);
    layoutCells();
}

void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> ip, bool animated, UITableViewScrollPosition position) {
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

void UITableView::deselectRowAtIndexPath(const NSIndexPath& ip, bool animated) {
    if (!selected_ || !(*selected_ == ip)) return;
    if (UITableViewCell* c = cellForRowAtIndexPath(ip)) c->setSelected(false, animated);
    selected_.reset();
}

void UITableView::setEditing(bool editing, bool) {
    if (editing_ == editing) return;
    editing_ = editing;
    layoutCells();
}

void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation) {
    if (selected_)
        for (const auto& ip : indexPaths)
            if (ip == *selected_) selected_.reset();
    reloadData();
}

void UITableView::tapRowAtIndexPath(const NSIndexPath& ip) {
    if (ip.row < 0 || ip.row >= rows_) return;
    std::optional<NSIndexPath> chosen = delegate_ ? delegate_->willSelectRowAtIndexPath(this, ip) : std::optional(ip);
    if (!chosen) return;
    selectRowAtIndexPath(chosen, false, UITableViewScrollPositionNone);
    if (delegate_) delegate_->didSelectRowAtIndexPath(this, *chosen);
}

void UITableView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore(); // the window's own buttons (back) act on it
        return;
    }
    if (editing_) return;
    pressedRow_ = rowAt(e->position().toPoint());
    if (UITableViewCell* c = cellForRowAtIndexPath(NSIndexPath::indexPathForRow(pressedRow_, 0))) c->setHighlighted(true);
}

void UITableView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    long pressed = pressedRow_;
    pressedRow_ = -1;
    if (pressed < 0) return;
    if (UITableViewCell* c = cellForRowAtIndexPath(NSIndexPath::indexPathForRow(pressed, 0))) c->setHighlighted(false);
    if (rowAt(e->position().toPoint()) == pressed) tapRowAtIndexPath(NSIndexPath::indexPathForRow(pressed, 0));
}

void UITableView::keyPressEvent(QKeyEvent* e) {
    if (rows_ == 0 || e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) {
        e->ignore();
        return;
    }
    long current = selected_ ? selected_->row : keyboardRow_;
    long target = -1;
    switch (e->key()) {
    case Qt::Key_Down: target = selected_ ? current + 1 : std::max(0L, current); break;
    case Qt::Key_Up: target = selected_ ? current - 1 : (current >= 0 ? current : 0); break;
    case Qt::Key_PageDown: target = std::max(0L, current) + std::max(1L, long(viewport()->height() / rowHeight_)); break;
    case Qt::Key_PageUp: target = std::max(0L, current) - std::max(1L, long(viewport()->height() / rowHeight_)); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = rows_ - 1; break;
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
    std::optional<NSIndexPath> chosen = delegate_ ? delegate_->willSelectRowAtIndexPath(this, ip) : std::optional(ip);
    if (!chosen) return;
    selectRowAtIndexPath(chosen, false, UITableViewScrollPositionNone);
    scrollToRowAtIndexPath(*chosen, UITableViewScrollPositionNone, false);
}

bool UITableView::keyboardSearch(const QString& text) {
    if (!dataSource_) return false;
    // Letters typed in quick succession add up to one search.
    if (!searchClock_.isValid() || searchClock_.elapsed() > QApplication::keyboardInputInterval()) search_.clear();
    searchClock_.start();
    search_ += text;
    for (long r = 0; r < rows_; ++r) {
        NSIndexPath ip = NSIndexPath::indexPathForRow(r, 0);
        if (!dataSource_->keyboardSearchTextForRowAtIndexPath(this, ip).startsWith(search_, Qt::CaseInsensitive)) continue;
        std::optional<NSIndexPath> chosen = delegate_ ? delegate_->willSelectRowAtIndexPath(this, ip) : std::optional(ip);
        if (chosen) {
            selectRowAtIndexPath(chosen, false, UITableViewScrollPositionNone);
            scrollToRowAtIndexPath(*chosen, UITableViewScrollPositionNone, false);
        }
        break;
    }
    return true;
}
