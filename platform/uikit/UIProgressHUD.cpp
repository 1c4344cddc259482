#include "platform/uikit/UIProgressHUD.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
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
        p.drawLine(QPointF(std::cos(a), std::sin(a)) * side * 0.22,
                   QPointF(std::cos(a), std::sin(a)) * side * 0.45);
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

void UIProgressHUD::setDetailText(const QString& text) {
    if (detail_ == text) return;
    bool grows = detail_.count(QLatin1Char('\n')) != text.count(QLatin1Char('\n')) ||
                 detail_.isEmpty() != text.isEmpty();
    detail_ = text;
    if (grows) place();
    update();
}

void UIProgressHUD::setButton(const QString& title, std::function<void()> action) {
    action_ = std::move(action);
    if (title.isEmpty()) {
        delete button_;
        button_ = nullptr;
        setAttribute(Qt::WA_TransparentForMouseEvents);
        place();
        return;
    }
    if (!button_) {
        button_ = new QPushButton(this);
        button_->setObjectName(QStringLiteral("hudButton"));
        button_->setCursor(Qt::PointingHandCursor);
        button_->setStyleSheet(
            QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,40); border: 1px solid "
                           "rgba(255,255,255,120); border-radius: 6px; padding: 3px 14px; }"));
        connect(button_, &QPushButton::clicked, this, [this] {
            if (action_) action_();
        });
    }
    button_->setText(title);
    button_->show();
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    place();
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
    // Room below the text for the detail line and the button.
    int detailLines = detail_.isEmpty() ? 0 : int(detail_.count(QLatin1Char('\n'))) + 1;
    QSize s(detail_.isEmpty() && !button_ ? 160 : 220,
            120 + 4 + 16 * detailLines + (button_ ? 40 : 0) - (detailLines ? 0 : 4));
    setGeometry((p->width() - s.width()) / 2, (p->height() - s.height()) / 2, s.width(), s.height());
    spinner_->move((s.width() - spinner_->width()) / 2, 26);
    if (button_) {
        QSize b = button_->sizeHint();
        button_->setGeometry((s.width() - b.width()) / 2, s.height() - 14 - b.height(), b.width(),
                             b.height());
    }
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
    if (!detail_.isEmpty()) {
        p.setFont(UIFont::systemFontOfSize(12));
        p.setPen(QColor(255, 255, 255, 210));
        p.drawText(QRectF(8, 100, width() - 16, 16 * (detail_.count(QLatin1Char('\n')) + 1) + 4),
                   Qt::AlignHCenter | Qt::AlignTop, detail_);
    }
}
