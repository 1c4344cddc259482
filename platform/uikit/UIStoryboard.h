// Storyboards: Qt Designer forms compiled into the program as resources
// (":/<name>.ui") and loaded by name. A screen is a widget of the form whose
// dynamic property "storyboardIdentifier" names it; its "customClass" names
// the view controller class in the class registry, and its optional
// "navigationItemClass" and "navigationItemTitle" give the screen's navigation
// item. Every named widget of the screen is offered to the controller as an
// outlet of that name. Custom widget classes of the form are made through the
// class registry too.
#pragma once

#include <QString>
#include <memory>

class UIViewController;
class QWidget;

class UIStoryboard {
public:
    // The storyboard of that name, or null when the program holds none.
    static std::unique_ptr<UIStoryboard> storyboardWithName(const QString& name);
    const QString& name() const { return name_; }
    // A new controller for the screen with the identifier (its awakeFromNib
    // has run; its view loads on first use), or null.
    UIViewController* instantiateViewControllerWithIdentifier(const QString& identifier) const;

private:
    explicit UIStoryboard(QString name) : name_(std::move(name)) {}
    QString name_;
};

// Registers the platform's view classes that forms may name.
void registerPlatformViewClasses();
