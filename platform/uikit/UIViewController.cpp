#include "platform/uikit/UIViewController.h"

#include "platform/uikit/UINavigationController.h"

UIBarButtonItem::UIBarButtonItem(const QString& title, UIBarButtonItemStyle style, Action action,
                                 QObject* parent)
    : QObject(parent), title_(title), style_(style), action_(std::move(action)) {}

UIBarButtonItem::UIBarButtonItem(QWidget* customView, QObject* parent)
    : QObject(parent), customView_(customView) {}

UIBarButtonItem::~UIBarButtonItem() {
    delete customView_.data();
}

void UIBarButtonItem::setTitle(const QString& title) {
    title_ = title;
    emit changed();
}

void UIBarButtonItem::setTintColor(const UIColor& c) {
    tint_ = c;
    hasTint_ = true;
    emit changed();
}

UINavigationItem::~UINavigationItem() {
    delete titleView_.data();
    delete right_.data();
}

void UINavigationItem::setTitle(const QString& title) {
    title_ = title;
    emit changed();
}

void UINavigationItem::setTitleView(QWidget* view) {
    if (titleView_ == view) {
        emit changed();
        return;
    }
    delete titleView_.data();
    titleView_ = view;
    emit changed();
}

void UINavigationItem::setRightBarButtonItem(UIBarButtonItem* item) {
    if (right_ == item) return;
    UIBarButtonItem* old = right_;
    right_ = item;
    if (item) item->setParent(this);
    emit changed();
    delete old;
}

void UINavigationItem::setHidesBackButton(bool hides, bool) {
    if (hidesBackButton_ == hides) return;
    hidesBackButton_ = hides;
    emit changed();
}

UIViewController::UIViewController(QObject* parent) : QObject(parent) {}

UIViewController::~UIViewController() {
    delete navigationItem_;
    delete view_.data();
}

QWidget* UIViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) view_ = new QWidget();
        viewDidLoad();
    }
    return view_;
}

void UIViewController::loadView() {
    if (viewLoader_) view_ = viewLoader_(this);
}

UINavigationItem* UIViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = new UINavigationItem();
    return navigationItem_;
}

void UIViewController::setNavigationItem(UINavigationItem* item) {
    if (item == navigationItem_) return;
    delete navigationItem_;
    navigationItem_ = item;
}

bool UIViewController::connectOutlet(const QString&, QWidget*) {
    return false;
}

UINavigationController* UIViewController::navigationController() const {
    return qobject_cast<UINavigationController*>(navigationController_.data());
}

void UIViewController::setNavigationController(UINavigationController* nc) {
    navigationController_ = nc;
}
