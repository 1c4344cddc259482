// View controllers, navigation items and bar buttons.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/uikit/UIColor.h"

class UINavigationController;

enum UIBarButtonItemStyle : long {
    UIBarButtonItemStylePlain = 0,
    UIBarButtonItemStyleBordered = 1,
    UIBarButtonItemStyleDone = 2
};

// A bar button: a titled button with an action, or a custom view.
class UIBarButtonItem : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(UIBarButtonItem*)>;
    UIBarButtonItem(const QString& title, UIBarButtonItemStyle style, Action action,
                    QObject* parent = nullptr);
    // The item owns the custom view until a bar shows it (then the bar's slot
    // holds it; the item still deletes it when it goes).
    explicit UIBarButtonItem(QWidget* customView, QObject* parent = nullptr);
    ~UIBarButtonItem() override;
    QString title() const { return title_; }
    void setTitle(const QString& title);
    UIBarButtonItemStyle style() const { return style_; }
    QWidget* customView() const { return customView_; }
    UIColor tintColor() const { return tint_; }
    void setTintColor(const UIColor& c);
    bool hasTintColor() const { return hasTint_; }
    void trigger() {
        if (action_) action_(this);
    }
    // The button a bar draws for the item while it shows it (null otherwise);
    // what a sheet shown from the item is anchored to.
    QWidget* view() const { return view_; }
    void setView(QWidget* view) { view_ = view; }

signals:
    void changed();

private:
    QString title_;
    UIBarButtonItemStyle style_ = UIBarButtonItemStylePlain;
    Action action_;
    QPointer<QWidget> customView_;
    QPointer<QWidget> view_;
    UIColor tint_;
    bool hasTint_ = false;
};

// A navigation item: the title (or a title view) and the right slot of the bar.
class UINavigationItem : public QObject {
    Q_OBJECT
public:
    explicit UINavigationItem(QObject* parent = nullptr) : QObject(parent) {}
    ~UINavigationItem() override;
    QString title() const { return title_; }
    void setTitle(const QString& title);
    // The title view replaces the title in the bar; the item owns it.
    QWidget* titleView() const { return titleView_; }
    void setTitleView(QWidget* view);
    UIBarButtonItem* rightBarButtonItem() const { return right_; }
    // The item owns the button; a replaced one is deleted.
    void setRightBarButtonItem(UIBarButtonItem* item);
    // A hidden back button also takes the keyboard's way back away.
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides, bool animated);

signals:
    void changed();

private:
    QString title_;
    QPointer<QWidget> titleView_;
    QPointer<UIBarButtonItem> right_;
    bool hidesBackButton_ = false;
};

class UIViewController : public QObject {
    Q_OBJECT
public:
    explicit UIViewController(QObject* parent = nullptr);
    ~UIViewController() override;

    // The view, loaded (loadView, then viewDidLoad) on first use.
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    UINavigationItem* navigationItem();
    // Storyboards choose the navigation item's class.
    void setNavigationItem(UINavigationItem* item);
    UINavigationController* navigationController() const;
    void setNavigationController(UINavigationController* nc);
    // How the storyboard builds the view, set when the controller is made from one.
    void setViewLoader(std::function<QWidget*(UIViewController*)> loader) { viewLoader_ = std::move(loader); }

    // The storyboard's outlets: a named view of the loaded layout; true when the
    // controller has an outlet of that name.
    virtual bool connectOutlet(const QString& name, QWidget* view);

    virtual void awakeFromNib() {}
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}
    virtual void didReceiveMemoryWarning() {}

protected:
    void setView(QWidget* view) { view_ = view; }

private:
    QPointer<QWidget> view_;
    UINavigationItem* navigationItem_ = nullptr;
    QPointer<QObject> navigationController_;
    std::function<QWidget*(UIViewController*)> viewLoader_;
};
