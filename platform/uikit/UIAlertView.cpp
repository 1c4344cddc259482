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
        cancelIndex_ = 0;
        titles << cancelButtonTitle;
    }
    titles << otherButtonTitles;
    for (const QString& t : titles) {
        auto* b = new QPushButton(t, this);
        b->setAutoDefault(false);
        b->setMinimumHeight(36);
        long index = long(buttons_.size());
        connect(b, &QPushButton::clicked, this,
                [this, index] { dismissWithClickedButtonIndex(index, true); });
        buttons_.push_back(b);
        row->addWidget(b);
    }
    if (QPushButton* cancel = buttonAtIndex(cancelIndex_)) {
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setDefault(true);
    }
}

QString UIAlertView::buttonTitleAtIndex(long index) const {
    QPushButton* b = buttonAtIndex(index);
    return b ? b->text() : QString();
}

QPushButton* UIAlertView::buttonAtIndex(long index) const {
    return index >= 0 && index < long(buttons_.size()) ? buttons_[size_t(index)] : nullptr;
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

void UIAlertView::dismissWithClickedButtonIndex(long buttonIndex, bool) {
    if (answered_) return;
    answered_ = true;
    hide();
    QPointer<UIAlertView> self(this);
    if (delegate_) delegate_->clickedButtonAtIndex(this, buttonIndex);
    if (self) close();
}

void UIAlertView::reject() {
    if (!answered_)
        dismissWithClickedButtonIndex(cancelIndex_, true);
    else
        QDialog::reject();
}
