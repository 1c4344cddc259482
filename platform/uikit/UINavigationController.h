// The navigation controller: a stack of screens under a bar with a back
// button, the top screen's title view and its right slot; animated push and
// pop that end in viewDidAppear:. Also the window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIViewController.h"

class QPushButton;
class QVariantAnimation;

class UINavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit UINavigationBar(QWidget* parent = nullptr);
    static constexpr int kHeight = 44;
    // The bar tint colour property exists from system version 7 on.
    static bool hasBarTintColorProperty();
    UIColor tintColor() const { return tint_; }
    void setTintColor(const UIColor& c);
    bool hasTintColor() const { return hasTint_; }
    UIColor barTintColor() const { return barTint_; }
    void setBarTintColor(const UIColor& c);
    // Shows an item: back button (titled with the previous item's title), title
    // view or title, right slot.
    void showItem(UINavigationItem* item, UINavigationItem* backItem);
    QPushButton* backButton() const { return back_; }
    QWidget* rightSlotView() const;
    QWidget* titleViewShown() const;
    QSize sizeHint() const override { return QSize(320, kHeight); }

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void refresh();
    QPushButton* back_;
    QString backTitle_; // whole, before any cut
    QWidget* titleHolder_;
    QWidget* rightHolder_;
    QPointer<UINavigationItem> item_;
    QPointer<UINavigationItem> backItem_;
    QPointer<QWidget> shownTitle_;
    QPointer<QWidget> shownRight_;
    QPushButton* rightButton_ = nullptr;
    std::unique_ptr<class UILabel> plainTitle_;
    UIColor tint_;
    bool hasTint_ = false;
    UIColor barTint_;
    bool hasBarTint_ = false;
    bool laying_ = false;
};

class UINavigationController : public UIViewController {
    Q_OBJECT
public:
    explicit UINavigationController(UIViewController* root, QObject* parent = nullptr);
    ~UINavigationController() override;
    UINavigationBar* navigationBar();
    // The duration of the push and pop slide.
    static constexpr int kTransitionMs = 300;
    void pushViewController(UIViewController* vc, bool animated);
    UIViewController* popViewControllerAnimated(bool animated);
    UIViewController* topViewController() const;
    const std::vector<UIViewController*>& viewControllers() const { return stack_; }
    bool isTransitioning() const { return animation_ != nullptr; }
    void loadView() override;

signals:
    // The screen on top changed (after a push or pop has finished, or its title changed).
    void topViewControllerChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutTop();
    void showBarFor(UIViewController* vc);
    void finishTransition();
    // Slides the upper view in from the right over the lower one (push) or out
    // to the right, uncovering it (pop); then runs done.
    void slide(QWidget* upper, QWidget* lower, bool pop, std::function<void()> done);
    QWidget* content_ = nullptr;
    UINavigationBar* bar_ = nullptr;
    std::vector<UIViewController*> stack_;
    QVariantAnimation* animation_ = nullptr;
    QMetaObject::Connection titleConnection_;
};

// The application's window: shows its root view controller's view, on a
// desktop with a menu bar above it and a status bar below it when given.
class UIWindow : public QWidget {
    Q_OBJECT
public:
    explicit UIWindow(QRectF frame);
    void setRootViewController(UIViewController* vc);
    UIViewController* rootViewController() const { return root_; }
    void makeKeyAndVisible();
    // The window takes the bar (its height added to the window's, so the
    // screens keep the device's size).
    void setMenuBar(QWidget* bar);
    void setStatusBar(QWidget* bar);
    QWidget* menuBar() const { return menuBar_; }
    QWidget* statusBar() const { return statusBar_; }
    // Where the root view controller's view lies.
    QRect contentRect() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    // A desktop window that is minimised sends the application to the
    // background, and brings it back when it is restored.
    void changeEvent(QEvent* event) override;

private:
    void addBar(QPointer<QWidget>& slot, QWidget* bar);
    void layoutBars();
    QPointer<UIViewController> root_;
    QPointer<QWidget> menuBar_;
    QPointer<QWidget> statusBar_;
};
