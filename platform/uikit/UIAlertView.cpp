#include "platform/uikit/UIAlertView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

UIAlertView::UIAlertView(const QString& title, const QString& message, UIAlertViewDelegate* delegate,
                         const QString& cancelButtonTitle, const QStringList& otherButtonTitles)
    : title_(title), message_(message), delegate_(delegate) {
    setObjectName(QStringLiteral("alertView"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(270);
    setMaximumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(6);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("alertTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    titleLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 17px;"));
    layout->addWidget(titleLabel);
    if (!message.isEmpty()) {
        auto* messageLabel = new QLabel(message, this);
        messageLabel->setObjectName(QStringLiteral("alertMessage"));
        messageLabel->setAlignment(Qt::AlignCenter);
        messageLabel->setWordWrap(true);
        messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(messageLabel);
    }
    layout->addSpacing(8);
    auto* row = new QHBoxLayout();
    layout->addLayout(row);
    QStringList titles;
    if (!cancelButtonTitle.isEmpty()) {
        setCancelButtonIndex(0);
        titles << cancelButtonTitle;
    }
    titles << otherButtonTitles;
    for (const QString& t : titles) {
        QPushButton* b = addButton(t);
        b->setMinimumHeight(36);
        row->addWidget(b);
    }
    if (QPushButton* cancel = buttonAtIndex(cancelButtonIndex())) {
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setDefault(true);
    }
}

void UIAlertView::show() {
    QWidget* over = QApplication::activeWindow();
    if (!over)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != this) {
                over = w;
                break;
            }
    if (over) setParent(over, windowFlags() | Qt::Dialog);
    setWindowModality(Qt::ApplicationModal);
    adjustSize();
    if (over) move(over->mapToGlobal(over->rect().center()) - QPoint(width() / 2, height() / 2));
    open();
}

void UIAlertView::answer(long buttonIndex) {
    if (delegate_) delegate_->clickedButtonAtIndex(this, buttonIndex);
}
