// What the action sheet and the alert share: numbered buttons, one of them
// the cancel button, and one answer per dialog, the tapped button's index,
// given once the dialog is off the screen. Escape answers as Cancel would.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QPushButton;

class ButtonDialog : public QDialog {
    Q_OBJECT
public:
    long numberOfButtons() const { return long(buttons_.size()); }
    QString buttonTitleAtIndex(long index) const;
    QPushButton* buttonAtIndex(long index) const;
    long cancelButtonIndex() const { return cancelIndex_; }
    // Dismisses the dialog as a tap on the button would.
    void dismissWithClickedButtonIndex(long buttonIndex, bool animated);

public slots:
    void reject() override;

protected:
    ButtonDialog() = default;
    // A button numbered next; a click on it answers with its number.
    QPushButton* addButton(const QString& title);
    void setCancelButtonIndex(long index) { cancelIndex_ = index; }
    // Hands the answer to the delegate, if there is one.
    virtual void answer(long buttonIndex) = 0;

private:
    std::vector<QPushButton*> buttons_;
    long cancelIndex_ = -1;
    bool answered_ = false;
};
