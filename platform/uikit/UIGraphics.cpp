#include "platform/uikit/UIGraphics.h"

#include <QRadialGradient>
#include <cmath>
#include <memory>

#include "platform/uikit/UIDevice.h"

namespace {

struct ImageContext {
    QImage image;
    std::unique_ptr<QPainter> painter;
    QPainter* external = nullptr; // a view's painter, pushed while it draws
    QPainter* current() const { return external ? external : painter.get(); }
};

// Each context stays where it was made: its painter points at its image.
std::vector<std::unique_ptr<ImageContext>>& contexts() {
    static thread_local std::vector<std::unique_ptr<ImageContext>> stack;
    return stack;
}

// The painter's drawing state beyond QPainter's own: the fill and stroke
// colours and the line width, saved and restored with it.
struct DrawState {
    QColor fill = Qt::black;
    QColor stroke = Qt::black;
    double lineWidth = 1.0;
};

DrawState& stateOf(QPainter* p, bool push = false, bool pop = false) {
    static thread_local std::vector<std::pair<QPainter*, std::vector<DrawState>>> states;
    for (auto it = states.begin(); it != states.end(); ++it) {
        if (it->first != p) continue;
        if (push) it->second.push_back(it->second.back());
        if (pop && it->second.size() > 1) it->second.pop_back();
        return it->second.back();
    }
    states.push_back({p, {DrawState{}}});
    return states.back().second.back();
}

void forget(QPainter* p) {
    // Drop the painter's state when its context ends.
    stateOf(p) = DrawState{};
}

} // namespace

void UIGraphicsBeginImageContextWithOptions(QSizeF size, bool opaque, double scale) {
    if (scale <= 0) scale = UIScreen::mainScreen().scale();
    QSize pixels(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)));
    auto ctx = std::make_unique<ImageContext>();
    ctx->image = QImage(pixels, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    ctx->image.setDevicePixelRatio(scale);
    ctx->image.fill(opaque ? Qt::white : Qt::transparent);
    ctx->painter = std::make_unique<QPainter>(&ctx->image);
    ctx->painter->setRenderHint(QPainter::Antialiasing);
    forget(ctx->painter.get());
    contexts().push_back(std::move(ctx));
}

void UIGraphicsPushContext(QPainter* painter) {
    auto ctx = std::make_unique<ImageContext>();
    ctx->external = painter;
    contexts().push_back(std::move(ctx));
    forget(painter);
}

void UIGraphicsPopContext() {
    if (!contexts().empty() && contexts().back()->external) contexts().pop_back();
}

CGContextRef UIGraphicsGetCurrentContext() {
    return contexts().empty() ? nullptr : contexts().back()->current();
}

UIImage UIGraphicsGetImageFromCurrentImageContext() {
    if (contexts().empty() || contexts().back()->external) return UIImage();
    ImageContext& ctx = *contexts().back();
    ctx.painter->end();
    QImage copy = ctx.image.copy();
    copy.setDevicePixelRatio(ctx.image.devicePixelRatio());
    ctx.painter->begin(&ctx.image);
    ctx.painter->setRenderHint(QPainter::Antialiasing);
    return UIImage(copy);
}

void UIGraphicsEndImageContext() {
    if (contexts().empty() || contexts().back()->external) return;
    forget(contexts().back()->painter.get());
    contexts().back()->painter->end();
    contexts().pop_back();
}

void CGContextSaveGState(CGContextRef c) {
    if (!c) return;
    c->save();
    stateOf(c, true);
}

void CGContextRestoreGState(CGContextRef c) {
    if (!c) return;
    c->restore();
    stateOf(c, false, true);
}

void CGContextSetFillColorWithColor(CGContextRef c, const UIColor& color) {
    if (c) stateOf(c).fill = color.qColor();
}

void CGContextSetStrokeColorWithColor(CGContextRef c, const UIColor& color) {
    if (c) stateOf(c).stroke = color.qColor();
}

void CGContextSetLineWidth(CGContextRef c, double width) {
    if (c) stateOf(c).lineWidth = width;
}

void CGContextFillEllipseInRect(CGContextRef c, QRectF rect) {
    if (!c) return;
    c->setPen(Qt::NoPen);
    c->setBrush(stateOf(c).fill);
    c->drawEllipse(rect);
}

void CGContextStrokeEllipseInRect(CGContextRef c, QRectF rect) {
    if (!c) return;
    const DrawState& s = stateOf(c);
    QPen pen(s.stroke);
    pen.setWidthF(s.lineWidth);
    c->setPen(pen);
    c->setBrush(Qt::NoBrush);
    c->drawEllipse(rect);
}

CGGradient CGGradientCreateWithColors(const std::vector<UIColor>& colors,
                                      const std::vector<double>& locations) {
    return CGGradient{colors, locations};
}

void CGContextDrawRadialGradient(CGContextRef c, const CGGradient& gradient, QPointF startCenter,
                                 double startRadius, QPointF endCenter, double endRadius, unsigned options) {
    if (!c || gradient.colors.empty() || endRadius <= 0) return;
    QRadialGradient g(endCenter, endRadius, startCenter, startRadius);
    for (size_t i = 0; i < gradient.colors.size(); ++i) {
        double at = i < gradient.locations.size() ? gradient.locations[i]
                                                  : double(i) / double(gradient.colors.size() - 1);
        g.setColorAt(at, gradient.colors[i].qColor());
    }
    // Past the last location the last colour holds, as CoreGraphics does.
    if (!gradient.locations.empty() && gradient.locations.back() < 1.0)
        g.setColorAt(1.0, gradient.colors.back().qColor());
    g.setSpread(QGradient::PadSpread);
    c->save();
    c->setPen(Qt::NoPen);
    c->setBrush(g);
    if (options & kCGGradientDrawsAfterEndLocation)
        c->drawRect(c->window());
    else
        c->drawEllipse(endCenter, endRadius, endRadius);
    c->restore();
}
