#include "platform/uikit/UIStoryboard.h"

#include <QFile>
#include <QUiLoader>
#include <QWidget>

#include "platform/runtime/Runtime.h"
#include "platform/uikit/PieChartView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

namespace {

class StoryboardLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (runtime::Class* cls = runtime::objc_getClass(className.toStdString())) {
            QObject* o = cls->createInstance();
            if (auto* w = qobject_cast<QWidget*>(o)) {
                w->setParent(parent);
                w->setObjectName(name);
                return w;
            }
            delete o;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
};

QString resourcePath(const QString& name) {
    return QStringLiteral(":/%1.ui").arg(name);
}

QWidget* findScene(QWidget* top, const QString& identifier) {
    if (top->property("storyboardIdentifier").toString() == identifier) return top;
    for (QWidget* w : top->findChildren<QWidget*>())
        if (w->property("storyboardIdentifier").toString() == identifier) return w;
    return nullptr;
}

} // namespace

void registerPlatformViewClasses() {
    runtime::registerClass("UITableView", [] { return new UITableView(); });
    runtime::registerClass("PieChartView", [] { return new PieChartView(); });
}

std::unique_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const QString& name) {
    if (!QFile::exists(resourcePath(name))) return nullptr;
    return std::unique_ptr<UIStoryboard>(new UIStoryboard(name));
}

UIViewController* UIStoryboard::instantiateViewControllerWithIdentifier(const QString& identifier) const {
    registerPlatformViewClasses();
    QFile file(resourcePath(name_));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    StoryboardLoader loader;
    QWidget* top = loader.load(&file);
    if (!top) return nullptr;
    QWidget* scene = findScene(top, identifier);
    if (!scene) {
        delete top;
        return nullptr;
    }
    if (scene != top) {
        scene->setParent(nullptr);
        delete top;
    }
    std::string className = scene->property("customClass").toString().toStdString();
    runtime::Class* cls = runtime::objc_getClass(className.empty() ? "UIViewController" : className);
    QObject* instance = cls ? cls->createInstance() : new UIViewController();
    auto* vc = qobject_cast<UIViewController*>(instance);
    if (!vc) {
        delete instance;
        delete scene;
        return nullptr;
    }
    QString itemClass = scene->property("navigationItemClass").toString();
    if (!itemClass.isEmpty())
        if (runtime::Class* ic = runtime::objc_getClass(itemClass.toStdString())) {
            QObject* item = ic->createInstance();
            if (auto* ni = qobject_cast<UINavigationItem*>(item))
                vc->setNavigationItem(ni);
            else
                delete item;
        }
    vc->navigationItem()->setTitle(scene->property("navigationItemTitle").toString());
    // The view is the loaded scene; its outlets are connected as it loads.
    QWidget* held = scene;
    QObject::connect(vc, &QObject::destroyed, held, [held] { delete held; });
    vc->setViewLoader([held](UIViewController* c) -> QWidget* {
        QObject::disconnect(c, &QObject::destroyed, held, nullptr);
        for (QWidget* w : held->findChildren<QWidget*>())
            if (!w->objectName().isEmpty()) c->connectOutlet(w->objectName(), w);
        return held;
    });
    vc->awakeFromNib();
    return vc;
}
