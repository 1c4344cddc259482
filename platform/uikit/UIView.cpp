#include "platform/uikit/UIView.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QToolTip>
#include <cmath>

#include "platform/uikit/UIApplication.h"

namespace {

const char* kInteractionOff = "diskpie_userInteractionDisabled";
const char* kInputWhileIgnoring = "diskpie_inputWhileIgnoring";

// A widget (or a menu of one) that takes input while the application ignores
// it, or an action whose shortcut works then.
bool takesInputWhileIgnoring(const QObject* o) {
    for (; o; o = o->parent())
        if (o->property(kInputWhileIgnoring).toBool()) return true;
    return false;
}

bool isInputEvent(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

class InteractionFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // While the application ignores input its windows stay open: work that
        // blocks input (a delete) is never cut off halfway by a closed window.
        if (event->type() == QEvent::Close && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() &&
            UIApplication::sharedApplication().isIgnoringInteractionEvents()) {
            event->ignore();
            return true;
        }
        // Keyboard shortcuts go to their actions, not to a widget; while the
        // application ignores input they do nothing either.
        if (event->type() == QEvent::Shortcut &&
            UIApplication::sharedApplication().isIgnoringInteractionEvents())
            return !takesInputWhileIgnoring(watched);
        if (!isInputEvent(event->type()) || !watched->isWidgetType()) return false;
        if (takesInputWhileIgnoring(watched)) return false;
        return ignoresInteraction(static_cast<QWidget*>(watched));
    }
};

} // namespace

void setUserInteractionEnabled(QWidget* view, bool enabled) {
    if (!view) return;
    installInteractionFilter();
    view->setProperty(kInteractionOff, !enabled);
}

void setTakesInputWhileIgnoring(QObject* object) {
    installInteractionFilter();
    object->setProperty(kInputWhileIgnoring, true);
}

bool isUserInteractionEnabled(const QWidget* view) {
    return view && !view->property(kInteractionOff).toBool();
}

bool ignoresInteraction(const QWidget* view) {
    if (UIApplication::sharedApplication().isIgnoringInteractionEvents()) return true;
    for (const QWidget* w = view; w; w = w->parentWidget())
        if (w->property(kInteractionOff).toBool()) return true;
    return false;
}

void showToolTipAt(QWidget* view, QHelpEvent* help, const QString& tip) {
    if (tip.isEmpty()) {
        QToolTip::hideText();
        help->ignore();
        return;
    }
    QToolTip::showText(help->globalPos(), tip, view, QRect(help->pos() - QPoint(4, 4), QSize(8, 8)));
}

void installInteractionFilter() {
    static QObject* filter = nullptr;
    if (filter || !QCoreApplication::instance()) return;
    filter = new InteractionFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { filter = nullptr; });
}

QFont UIFont::systemFontOfSize(double size) {
    QFont f = QApplication::font();
    f.setPixelSize(int(std::lround(size)));
    f.setBold(false);
    return f;
}

QFont UIFont::boldSystemFontOfSize(double size) {
    QFont f = systemFontOfSize(size);
    f.setBold(true);
    return f;
}

QString NSAttributedString::string() const {
    QString s;
    for (const Run& r : runs_)
        s += r.text;
    return s;
}

UILabel::UILabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void UILabel::setText(const QString& text) {
    plainText_ = text;
    attributed_ = false;
    updateGeometry();
    update();
}

QString UILabel::text() const {
    return attributed_ ? text_.string() : plainText_;
}

void UILabel::setFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void UILabel::setTextColor(const UIColor& color) {
    textColor_ = color;
    hasTextColor_ = true;
    update();
}

UIColor UILabel::textColor() const {
    if (hasTextColor_) return textColor_;
    QColor c = palette().color(QPalette::WindowText);
    return UIColor::colorWithRed(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

void UILabel::setAttributedText(const NSAttributedString& text) {
    text_ = text;
    attributed_ = true;
    updateGeometry();
    update();
}

void UILabel::setNumberOfLines(int lines) {
    lines_ = lines;
    updateGeometry();
    update();
}

void UILabel::setTextAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    update();
}

void UILabel::setBackgroundColor(const UIColor& color) {
    background_ = color;
    update();
}

NSAttributedString UILabel::plain() const {
    NSAttributes a;
    a.font = font_;
    a.foregroundColor = textColor();
    return NSAttributedString(plainText_, a);
}

std::vector<UILabel::Line> UILabel::layoutLines(double maxWidth) const {
    NSAttributedString source = attributed_ ? text_ : plain();
    std::vector<Line> lines(1);
    for (const auto& run : source.runs()) {
        QStringList parts = run.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) lines.emplace_back();
            if (!parts[i].isEmpty() || lines.back().runs.empty())
                lines.back().runs.push_back({parts[i], run.attributes});
        }
    }
    if (lines_ > 0 && lines.size() > size_t(lines_)) lines.resize(size_t(lines_));
    for (Line& line : lines) {
        double used = 0;
        for (auto& run : line.runs) {
            QFontMetricsF fm(run.attributes.font);
            double w = fm.horizontalAdvance(run.text);
            if (maxWidth > 0 && used + w > maxWidth) {
                run.text = fm.elidedText(run.text, Qt::ElideRight, std::max(0.0, maxWidth - used));
                w = fm.horizontalAdvance(run.text);
            }
            used += w;
            line.ascent = std::max(line.ascent, fm.ascent());
            line.descent = std::max(line.descent, fm.descent());
        }
        line.width = used;
    }
    return lines;
}

QSize UILabel::sizeHint() const {
    double w = 0, h = 0;
    for (const Line& l : layoutLines(0)) {
        w = std::max(w, l.width);
        h += l.ascent + l.descent;
    }
    return QSize(int(std::ceil(w)) + 1, int(std::ceil(h)) + 1);
}

void UILabel::sizeToFit() {
    resize(sizeHint());
}

QStringList UILabel::displayedLines() const {
    QStringList out;
    for (const Line& l : layoutLines(width())) {
        QString s;
        for (const auto& r : l.runs)
            s += r.text;
        out << s;
    }
    return out;
}

void UILabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (background_.alpha() > 0) p.fillRect(rect(), background_.qColor());
    std::vector<Line> lines = layoutLines(width());
    double total = 0;
    for (const Line& l : lines)
        total += l.ascent + l.descent;
    double y = std::max(0.0, (height() - total) / 2);
    for (const Line& l : lines) {
        double x = 0;
        if (alignment_ == NSTextAlignmentCenter)
            x = (width() - l.width) / 2;
        else if (alignment_ == NSTextAlignmentRight)
            x = width() - l.width;
        double baseline = y + l.ascent;
        for (const auto& run : l.runs) {
            p.setFont(run.attributes.font);
            const auto& shadow = run.attributes.shadow;
            if (shadow && shadow->shadowColor) {
                p.setPen(shadow->shadowColor->qColor());
                p.drawText(QPointF(x + shadow->shadowOffset.x(), baseline + shadow->shadowOffset.y()),
                           run.text);
            }
            p.setPen(run.attributes.foregroundColor.qColor());
            p.drawText(QPointF(x, baseline), run.text);
            x += QFontMetricsF(run.attributes.font).horizontalAdvance(run.text);
        }
        y += l.ascent + l.descent;
    }
}

UIImageView::UIImageView(QRectF frame, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    if (!frame.isNull()) setGeometry(frame.toRect());
}

void UIImageView::setImage(const UIImage& image) {
    image_ = image;
    update();
}

QSize UIImageView::sizeHint() const {
    return image_.isNull() ? size() : image_.size().toSize();
}

void UIImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF s = image_.size();
    // On whole pixels: a half-pixel offset would smear a thin rim into
    // the fill.
    QPointF at(std::floor((width() - s.width()) / 2), std::floor((height() - s.height()) / 2));
    p.drawImage(QRectF(at, s), image_.image());
}
