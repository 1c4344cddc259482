#include "platform/uikit/ButtonDialog.h"

#include <QPointer>
#include <QPushButton>

QString ButtonDialog::buttonTitleAtIndex(long index) const {
    QPushButton* b = buttonAtIndex(index);
    return b ? b->text() : QString();
}

QPushButton* ButtonDialog::buttonAtIndex(long index) const {
    return index >= 0 && index < long(buttons_.size()) ? buttons_[size_t(index)] : nullptr;
}

QPushButton* ButtonDialog::addButton(const QString& title) {
    auto* b = new QPushButton(title, this);
    // Return presses the button that has the focus (the default one, Cancel,
    // until another is focused); Escape cancels.
    b->setAutoDefault(true);
    long index = long(buttons_.size());
    connect(b, &QPushButton::clicked, this, [this, index] { dismissWithClickedButtonIndex(index, true); });
    buttons_.push_back(b);
    return b;
}

void ButtonDialog::dismissWithClickedButtonIndex(long buttonIndex, bool) {
    if (answered_) return;
    answered_ = true;
    // The answer is given once the dialog is off the screen, so that what the
    // delegate shows next is not covered by it.
    hide();
    QPointer<ButtonDialog> self(this);
    answer(buttonIndex);
    if (self) close();
}

void ButtonDialog::reject() {
    if (!answered_)
        dismissWithClickedButtonIndex(cancelIndex_, true);
    else
        QDialog::reject();
}
