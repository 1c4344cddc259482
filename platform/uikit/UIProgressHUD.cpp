#include "platform/uikit/UIProgressHUD.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "platform/uikit/UIView.h"

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style, QWidget* parent)
    : QWidget(parent), style_(style) {
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 12;
        update();
    });
    resize(sizeHint());
    hide();
}

QSize UIActivityIndicatorView::sizeHint() const {
    return style_ == UIActivityIndicatorViewStyleWhiteLarge ? QSize(37, 37) : QSize(20, 20);
}

void UIActivityIndicatorView::startAnimating() {
    timer_.start();
    show();
}

void UIActivityIndicatorView::stopAnimating() {
    timer_.stop();
    hide();
}

void UIActivityIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor base = style_ == UIActivityIndicatorViewStyleGray ? QColor(128, 128, 128) : QColor(255, 255, 255);
    double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        c.setAlphaF(float(0.25 + 0.75 * ((12 + i - phase_) % 12) / 11.0));
        QPen pen(c, side / 10.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        double a = (i * 30.0) * std::numbers::pi / 180.0;
        p.drawLine(QPointF(std::cos(a), std::sin(a)) * side * 0.22, QPointF(std::cos(a), std::sin(a)) * side * 0.45);
    }
}

UIProgressHUD::UIProgressHUD(QRectF frame) {
    setObjectName(QStringLiteral("progressHUD"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!frame.isEmpty()) setGeometry(frame.toRect());
    spinner_ = new UIActivityIndicatorView(UIActivityIndicatorViewStyleWhiteLarge, this);
    QWidget::hide();
}

void UIProgressHUD::setText(const QString& text) {
    text_ = text;
    update();
}

void UIProgressHUD::showInView(QWidget* view) {
    if (!view) return;
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    setParent(view);
    view->installEventFilter(this);
    shown_ = true;
    place();
    spinner_->startAnimating();
    show();
    raise();
}

void UIProgressHUD::hide() {
    shown_ = false;
    spinner_->stopAnimating();
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    QWidget::hide();
    setParent(nullptr);
}

bool UIProgressHUD::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return false;
}

void UIProgressHUD::place() {
    QWidget* p = parentWidget();
    if (!p) return;
    QSize s(160, 120);
    setGeometry((p->width() - s.width()) / 2, (p->height() - s.height()) / 2, s.width(), s.height());
    spinner_->move((s.width() - spinner_->width()) / 2, 26);
}

void UIProgressHUD::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, QColor(0, 0, 0, 190));
    p.setPen(Qt::white);
    p.setFont(UIFont::boldSystemFontOfSize(17));
    p.drawText(QRectF(0, 74, width(), 30), Qt::AlignHCenter | Qt::AlignTop, text_);
}
