#include "platform/uikit/UIActionSheet.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "platform/uikit/UIViewController.h"

namespace {
constexpr int kWidth = 280;
constexpr int kMargin = 12;

// The title as the label shows it: it wraps at blanks, and a word too wide
// for a line of its own (a long name) is elided in its middle, so neither of
// its ends is cut off.
QString fittedTitle(const QString& title, const QFontMetrics& metrics, int width) {
    QStringList lines = title.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString& word : words)
            if (metrics.horizontalAdvance(word) > width)
                word = metrics.elidedText(word, Qt::ElideMiddle, width);
        line = words.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

UIActionSheet::UIActionSheet(const QString& title, UIActionSheetDelegate* delegate,
                             const QString& cancelButtonTitle, const QString& destructiveButtonTitle,
                             const QStringList& otherButtonTitles)
    : title_(title), delegate_(delegate) {
    setObjectName(QStringLiteral("actionSheet"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(8);
    if (!title.isEmpty()) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("actionSheetTitle"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: rgb(109,109,114); font-size: 13px;"));
        label->ensurePolished();
        label->setText(fittedTitle(title, label->fontMetrics(), kWidth - 2 * kMargin));
        if (label->text() != title) label->setToolTip(title);
        layout->addWidget(label);
    }
    auto add = [this, layout](const QString& text, const QString& style) {
        QPushButton* b = addButton(text);
        b->setMinimumHeight(40);
        b->setStyleSheet(style);
        layout->addWidget(b);
        return b;
    };
    const QString plain = QStringLiteral("QPushButton { color: rgb(0,122,255); font-size: 17px; }");
    if (!destructiveButtonTitle.isEmpty()) {
        destructiveIndex_ = numberOfButtons();
        add(destructiveButtonTitle, QStringLiteral("QPushButton { color: rgb(255,59,48); font-size: 17px; }"))
            ->setObjectName(QStringLiteral("destructiveButton"));
    }
    for (const QString& other : otherButtonTitles)
        add(other, plain);
    if (!cancelButtonTitle.isEmpty()) {
        setCancelButtonIndex(numberOfButtons());
        layout->addSpacing(4);
        QPushButton* cancel =
            add(cancelButtonTitle,
                QStringLiteral("QPushButton { color: rgb(0,122,255); font-size: 17px; font-weight: bold; }"));
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setDefault(true);
        cancel->setFocus();
    }
}

UIActionSheet::~UIActionSheet() = default;

void UIActionSheet::showInView(QWidget* view) {
    present(view, false);
}

void UIActionSheet::showFromBarButtonItem(UIBarButtonItem* item, bool) {
    present(item ? item->view() : nullptr, true);
}

void UIActionSheet::present(QWidget* anchor, bool fromBarButton) {
    anchor_ = anchor;
    fromBarButton_ = fromBarButton;
    QWidget* window = anchor ? anchor->window() : nullptr;
    if (window) {
        setParent(window, windowFlags() | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    } else {
        setWindowModality(Qt::ApplicationModal);
    }
    adjustSize();
    if (anchor) {
        QPoint at;
        if (fromBarButton) {
            // Right edges together, just below the button.
            QPoint corner = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
            at = QPoint(corner.x() - width(), corner.y() + 4);
        } else {
            QPoint centre = anchor->mapToGlobal(anchor->rect().center());
            at = centre - QPoint(width() / 2, height() / 2);
        }
        move(at);
    }
    open();
    if (QPushButton* cancel = buttonAtIndex(cancelButtonIndex())) cancel->setFocus();
}

void UIActionSheet::answer(long buttonIndex) {
    if (delegate_) delegate_->clickedButtonAtIndex(this, buttonIndex);
}
