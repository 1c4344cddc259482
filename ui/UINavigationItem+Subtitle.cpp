#include "ui/UINavigationItem+Subtitle.h"

#include <QVariant>

#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIView.h"

namespace Subtitle {

namespace {
const char* kSubtitle = "diskpie_subtitle";
} // namespace

void setSubtitle(UINavigationItem* item, const QString& s) {
    if (!item) return;
    item->setProperty(kSubtitle, s);
    if (!item->titleView()) {
        auto* created = new UILabel();
        created->setBackgroundColor(UIColor::clearColor());
        item->setTitleView(created);
    }
    auto* label = qobject_cast<UILabel*>(item->titleView());
    if (!label) return;
    int major = UIDevice::currentDevice().systemMajorVersion();
    UIColor textColor = UIColor::blackColor();
    NSShadow shadow;
    if (major < 7) {
        textColor = UIColor::whiteColor();
        shadow.shadowColor = UIColor::colorWithRed(0, 0, 0, 0.5);
        shadow.shadowOffset = QPointF(0, -1);
    }
    NSAttributes first;
    first.font = UIFont::boldSystemFontOfSize(17);
    first.foregroundColor = textColor;
    first.shadow = shadow;
    NSAttributes second;
    second.font = UIFont::systemFontOfSize(12);
    second.foregroundColor = textColor;
    second.shadow = shadow;
    NSAttributedString text(QStringLiteral("%1\n").arg(item->title()), first);
    text.appendAttributedString(NSAttributedString(s, second));
    label->setAttributedText(text);
    label->setNumberOfLines(0);
    label->setTextAlignment(NSTextAlignmentCenter);
    item->setTitleView(label);
    label->sizeToFit();
}

QString subtitle(const UINavigationItem* item) {
    return item ? item->property(kSubtitle).toString() : QString();
}

} // namespace Subtitle
