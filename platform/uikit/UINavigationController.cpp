#include "platform/uikit/UINavigationController.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <algorithm>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIView.h"

namespace {
constexpr int kSideMargin = 8;
// The narrowest a back button is cut to when the title needs the room.
constexpr int kMinBackWidth = 64;
} // namespace

UINavigationBar::UINavigationBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigationBar"));
    back_ = new QPushButton(this);
    back_->setObjectName(QStringLiteral("backButton"));
    back_->setFlat(true);
    back_->setCursor(Qt::PointingHandCursor);
    back_->setFocusPolicy(Qt::NoFocus);
    back_->hide();
    connect(back_, &QPushButton::clicked, this, &UINavigationBar::backRequested);
    // Not transparent for the mouse: the title view's tooltip (what could not
    // be read) needs the pointer over it; its clicks go on to the bar.
    titleHolder_ = new QWidget(this);
    rightHolder_ = new QWidget(this);
    plainTitle_ = std::make_unique<UILabel>();
    plainTitle_->setFont(UIFont::boldSystemFontOfSize(17));
    plainTitle_->setTextAlignment(NSTextAlignmentCenter);
    // The bar keeps its light look under any palette, and with it the
    // title's black.
    plainTitle_->setTextColor(UIColor::blackColor());
    setFixedHeight(kHeight);
}

bool UINavigationBar::hasBarTintColorProperty() {
    return UIDevice::currentDevice().systemMajorVersion() >= 7;
}

void UINavigationBar::setTintColor(const UIColor& c) {
    tint_ = c;
    hasTint_ = true;
    update();
    refresh();
}

void UINavigationBar::setBarTintColor(const UIColor& c) {
    barTint_ = c;
    hasBarTint_ = true;
    update();
}

QWidget* UINavigationBar::rightSlotView() const {
    if (shownRight_) return shownRight_;
    return rightButton_;
}

QWidget* UINavigationBar::titleViewShown() const {
    return shownTitle_;
}

void UINavigationBar::showItem(UINavigationItem* item, UINavigationItem* backItem) {
    if (item_) disconnect(item_, nullptr, this, nullptr);
    item_ = item;
    backItem_ = backItem;
    if (item_) connect(item_, &UINavigationItem::changed, this, &UINavigationBar::refresh);
    refresh();
}

void UINavigationBar::refresh() {
    // Take the previous item's views back out of the bar (their item owns them).
    if (shownTitle_ && shownTitle_ != plainTitle_.get() && (!item_ || item_->titleView() != shownTitle_)) {
        shownTitle_->hide();
        shownTitle_->setParent(nullptr);
    }
    plainTitle_->hide();
    plainTitle_->setParent(nullptr);
    if (shownRight_ && (!item_ || !item_->rightBarButtonItem() ||
                        item_->rightBarButtonItem()->customView() != shownRight_)) {
        shownRight_->hide();
        shownRight_->setParent(nullptr);
    }
    shownRight_ = nullptr;
    delete rightButton_;
    rightButton_ = nullptr;
    shownTitle_ = nullptr;
    if (!item_) {
        back_->hide();
        return;
    }
    QWidget* title = item_->titleView();
    if (!title) {
        plainTitle_->setText(item_->title());
        plainTitle_->sizeToFit();
        title = plainTitle_.get();
    }
    title->setParent(titleHolder_);
    title->show();
    // A title view that sizes itself later is laid out again then.
    title->removeEventFilter(this);
    title->installEventFilter(this);
    shownTitle_ = title;
    if (UIBarButtonItem* right = item_->rightBarButtonItem()) {
        if (QWidget* custom = right->customView()) {
            custom->setParent(rightHolder_);
            custom->show();
            shownRight_ = custom;
        } else {
            rightButton_ = new QPushButton(right->title(), rightHolder_);
            rightButton_->setObjectName(QStringLiteral("rightBarButton"));
            rightButton_->setFlat(true);
            rightButton_->setFocusPolicy(Qt::NoFocus);
            rightButton_->setCursor(Qt::PointingHandCursor);
            UIColor c = right->hasTintColor() ? right->tintColor()
                        : hasTint_            ? tint_
                                              : UIColor::colorWithRed(0, 0.478, 1, 1);
            rightButton_->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: none; font-size: 16px; padding: 4px 6px; }")
                    .arg(c.qColor().name()));
            QPointer<UIBarButtonItem> target(right);
            connect(rightButton_, &QPushButton::clicked, this, [target] {
                if (target) target->trigger();
            });
            right->setView(rightButton_);
            rightButton_->show();
        }
    }
    if (backItem_ && !item_->hidesBackButton()) {
        QString t = backItem_->title().isEmpty() ? QStringLiteral("Back") : backItem_->title();
        backTitle_ = QStringLiteral("\u2039 ") + t;
        back_->setText(backTitle_);
        UIColor c = hasTint_ ? tint_ : UIColor::colorWithRed(0, 0.478, 1, 1);
        back_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-size: 16px; "
                                            "padding: 4px 6px; text-align: left; }")
                                 .arg(c.qColor().name()));
        back_->show();
    } else {
        back_->hide();
    }
    relayout();
}

void UINavigationBar::relayout() {
    laying_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{laying_};
    int w = width(), h = height();
    QWidget* right = rightSlotView();
    QSize rightSize(0, 0);
    if (right) {
        rightSize = right->sizeHint().isValid() ? right->sizeHint() : right->size();
        right->setGeometry(0, 0, rightSize.width(), rightSize.height());
    }
    rightHolder_->setGeometry(w - kSideMargin - rightSize.width(), (h - rightSize.height()) / 2,
                              rightSize.width(), rightSize.height());
    QSize titleSize(0, 0);
    if (shownTitle_) {
        titleSize = shownTitle_->size();
        if (shownTitle_ == plainTitle_.get() || titleSize.isEmpty()) titleSize = shownTitle_->sizeHint();
    }
    // The back button's whole title, cut only where the bar cannot hold it
    // beside the whole title and the right item.
    QSize backSize(0, 0);
    if (back_->isVisible()) {
        back_->setText(backTitle_);
        backSize = back_->sizeHint();
        int padding = backSize.width() - back_->fontMetrics().horizontalAdvance(backTitle_);
        int room = w - titleSize.width() - rightSize.width() - 4 * kSideMargin;
        if (backSize.width() > room) {
            int cut = std::max(kMinBackWidth, room);
            back_->setText(back_->fontMetrics().elidedText(backTitle_, Qt::ElideRight, cut - padding));
            backSize.setWidth(std::min(backSize.width(), cut));
        }
    }
    back_->setGeometry(kSideMargin, (h - backSize.height()) / 2, backSize.width(), backSize.height());
    // The title between the side items: centred in the bar where it fits
    // so, else as near the centre as the items let it; cut only when wider
    // than the room between them.
    int left = backSize.width() > 0 ? 2 * kSideMargin + backSize.width() : kSideMargin;
    int rightEdge = rightSize.width() > 0 ? w - 2 * kSideMargin - rightSize.width() : w - kSideMargin;
    int room = std::max(40, rightEdge - left);
    titleHolder_->setGeometry(left, 0, room, h);
    if (shownTitle_) {
        QSize s(std::min(titleSize.width(), room), std::min(titleSize.height(), h));
        int x = (w - s.width()) / 2 - left;
        x = std::clamp(x, 0, room - s.width());
        shownTitle_->setGeometry(x, (h - s.height()) / 2, s.width(), s.height());
    }
}

void UINavigationBar::resizeEvent(QResizeEvent*) {
    relayout();
}

bool UINavigationBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shownTitle_ && event->type() == QEvent::Resize && !laying_) relayout();
    return false;
}

void UINavigationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor base = hasBarTint_ ? barTint_.qColor() : QColor(247, 247, 247);
    if (!hasBarTint_ && hasTint_ && !hasBarTintColorProperty()) {
        // Before system version 7 the tint colours the bar itself.
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, tint_.qColor().lighter(125));
        g.setColorAt(1, tint_.qColor().darker(110));
        p.fillRect(rect(), g);
    } else {
        p.fillRect(rect(), base);
    }
    p.setPen(QColor(178, 178, 178));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

UINavigationController::UINavigationController(UIViewController* root, QObject* parent)
    : UIViewController(parent) {
    if (root) {
        root->setParent(this);
        root->setNavigationController(this);
        stack_.push_back(root);
    }
}

UINavigationController::~UINavigationController() {
    delete animation_;
    animation_ = nullptr;
    // The stack's screens go before the view that holds theirs.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        delete *it;
    stack_.clear();
}

void UINavigationController::loadView() {
    auto* v = new QWidget();
    v->setObjectName(QStringLiteral("navigationController"));
    bar_ = new UINavigationBar(v);
    content_ = new QWidget(v);
    content_->setObjectName(QStringLiteral("navigationContent"));
    v->installEventFilter(this);
    connect(bar_, &UINavigationBar::backRequested, this, [this] {
        if (!ignoresInteraction(bar_) && !isTransitioning()) popViewControllerAnimated(true);
    });
    setView(v);
    if (UIViewController* top = topViewController()) {
        top->view()->setParent(content_);
        top->view()->show();
        showBarFor(top);
    }
}

UINavigationBar* UINavigationController::navigationBar() {
    view();
    return bar_;
}

UIViewController* UINavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

void UINavigationController::showBarFor(UIViewController* vc) {
    auto it = std::find(stack_.begin(), stack_.end(), vc);
    UINavigationItem* back =
        (it != stack_.end() && it != stack_.begin()) ? (*(it - 1))->navigationItem() : nullptr;
    bar_->showItem(vc->navigationItem(), back);
    disconnect(titleConnection_);
    titleConnection_ = connect(vc->navigationItem(), &UINavigationItem::changed, this,
                               &UINavigationController::topViewControllerChanged);
    emit topViewControllerChanged();
}

void UINavigationController::layoutTop() {
    if (!bar_) return;
    QWidget* v = view();
    bar_->setGeometry(0, 0, v->width(), UINavigationBar::kHeight);
    content_->setGeometry(0, UINavigationBar::kHeight, v->width(),
                          std::max(0, v->height() - UINavigationBar::kHeight));
    if (!isTransitioning())
        if (UIViewController* top = topViewController())
            top->view()->setGeometry(0, 0, content_->width(), content_->height());
}

void UINavigationController::pushViewController(UIViewController* vc, bool animated) {
    if (!vc) return;
    view();
    if (isTransitioning()) finishTransition();
    UIViewController* from = topViewController();
    vc->setParent(this);
    vc->setNavigationController(this);
    stack_.push_back(vc);
    QWidget* nv = vc->view();
    nv->setParent(content_);
    nv->setGeometry(0, 0, content_->width(), content_->height());
    vc->viewWillAppear(animated);
    if (from) from->viewWillDisappear(animated);
    showBarFor(vc);
    nv->show();
    nv->raise();
    if (!animated || !view()->isVisible()) {
        if (from) {
            from->view()->hide();
            from->viewDidDisappear(animated);
        }
        vc->viewDidAppear(animated);
        return;
    }
    slide(nv, from ? from->view() : nullptr, false, [from, vc] {
        vc->view()->move(0, 0);
        if (from) {
            from->view()->hide();
            from->view()->move(0, 0);
            from->viewDidDisappear(true);
        }
        vc->viewDidAppear(true);
    });
}

UIViewController* UINavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    view();
    if (isTransitioning()) finishTransition();
    UIViewController* gone = stack_.back();
    stack_.pop_back();
    UIViewController* to = stack_.back();
    QWidget* tv = to->view();
    tv->setGeometry(0, 0, content_->width(), content_->height());
    tv->show();
    gone->viewWillDisappear(animated);
    to->viewWillAppear(animated);
    showBarFor(to);
    auto done = [this, gone, to, animated] {
        gone->view()->hide();
        gone->viewDidDisappear(animated);
        to->view()->move(0, 0);
        to->viewDidAppear(animated);
        // The popped screen is released.
        gone->deleteLater();
    };
    if (!animated || !view()->isVisible()) {
        tv->move(0, 0);
        done();
        return gone;
    }
    QWidget* gv = gone->view();
    gv->raise();
    slide(gv, tv, true, done);
    return gone;
}

void UINavigationController::slide(QWidget* upper, QWidget* lower, bool pop, std::function<void()> done) {
    int w = content_->width();
    // The screens take no input while they slide: a second tap or Return
    // would push a second screen.
    setUserInteractionEnabled(content_, false);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kTransitionMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [upper, lower, w, pop](const QVariant& v) {
        // How far the upper view is in; the lower one moves 30% as far, away.
        double in = pop ? 1 - v.toDouble() : v.toDouble();
        upper->move(int(w * (1 - in)), 0);
        if (lower) lower->move(int(-w * 0.3 * in), 0);
    });
    connect(animation_, &QVariantAnimation::finished, this, [this, done = std::move(done)] {
        animation_->deleteLater();
        animation_ = nullptr;
        setUserInteractionEnabled(content_, true);
        done();
    });
    animation_->start();
}

void UINavigationController::finishTransition() {
    if (!animation_) return;
    QVariantAnimation* a = animation_;
    a->setCurrentTime(a->duration());
    if (animation_ == a) a->stop();
}

bool UINavigationController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view()) {
        if (event->type() == QEvent::Resize) layoutTop();
        if (event->type() == QEvent::Show) {
            layoutTop();
            static const char* kAppeared = "diskpie_appeared";
            if (UIViewController* top = topViewController(); top && !top->property(kAppeared).toBool()) {
                top->setProperty(kAppeared, true);
                top->viewWillAppear(false);
                top->viewDidAppear(false);
            }
        }
        // The mouse's back button goes back as the back button does: not
        // while the screen hides it (edit mode).
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
            if (stack_.size() > 1 && !topViewController()->navigationItem()->hidesBackButton() &&
                !ignoresInteraction(bar_) && !isTransitioning())
                popViewControllerAnimated(true);
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            bool back = k->key() == Qt::Key_Backspace ||
                        (k->key() == Qt::Key_Left && (k->modifiers() & Qt::AltModifier));
            if (back && stack_.size() > 1 && !topViewController()->navigationItem()->hidesBackButton()) {
                if (!ignoresInteraction(bar_) && !isTransitioning()) popViewControllerAnimated(true);
                return true;
            }
        }
    }
    return false;
}

UIWindow::UIWindow(QRectF frame) {
    setObjectName(QStringLiteral("window"));
    resize(frame.size().toSize());
}

void UIWindow::setRootViewController(UIViewController* vc) {
    root_ = vc;
    if (!vc) return;
    QWidget* v = vc->view();
    v->setParent(this);
    v->setGeometry(contentRect());
    v->show();
}

void UIWindow::addBar(QPointer<QWidget>& slot, QWidget* bar) {
    int before = slot ? slot->sizeHint().height() : 0;
    delete slot.data();
    slot = bar;
    int after = 0;
    if (bar) {
        bar->setParent(this);
        bar->show();
        after = bar->sizeHint().height();
    }
    if (after != before) resize(width(), height() + after - before);
    layoutBars();
}

void UIWindow::setMenuBar(QWidget* bar) {
    addBar(menuBar_, bar);
}

void UIWindow::setStatusBar(QWidget* bar) {
    addBar(statusBar_, bar);
}

QRect UIWindow::contentRect() const {
    int top = menuBar_ ? menuBar_->sizeHint().height() : 0;
    int bottom = statusBar_ ? statusBar_->sizeHint().height() : 0;
    return QRect(0, top, width(), std::max(0, height() - top - bottom));
}

void UIWindow::layoutBars() {
    QRect content = contentRect();
    if (menuBar_) menuBar_->setGeometry(0, 0, width(), content.top());
    if (statusBar_)
        statusBar_->setGeometry(0, content.bottom() + 1, width(), height() - content.bottom() - 1);
    if (root_ && root_->isViewLoaded()) root_->view()->setGeometry(content);
}

void UIWindow::makeKeyAndVisible() {
    show();
    raise();
    activateWindow();
}

void UIWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    bool minimized = windowState() & Qt::WindowMinimized;
    if (minimized && !wasMinimized)
        UIApplication::sharedApplication().applicationStateChanged(Qt::ApplicationHidden);
    else if (wasMinimized && !minimized)
        UIApplication::sharedApplication().applicationStateChanged(Qt::ApplicationActive);
}

void UIWindow::resizeEvent(QResizeEvent*) {
    layoutBars();
}
