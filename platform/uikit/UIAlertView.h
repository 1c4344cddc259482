// The alert: a title, a message and buttons. On the desktop a modal dialog
// over the application's window, shown without blocking; a tapped button's
// index goes to the delegate (when there is one), and the alert then deletes
// itself. Return and Escape press the cancel button.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QPushButton;
class UIAlertView;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(UIAlertView* alertView, long buttonIndex) = 0;
};

class UIAlertView : public QDialog {
    Q_OBJECT
public:
    // Buttons are numbered from the cancel button (0) on.
    UIAlertView(const QString& title, const QString& message, UIAlertViewDelegate* delegate,
                const QString& cancelButtonTitle, const QStringList& otherButtonTitles = {});
    QString title() const { return title_; }
    QString message() const { return message_; }
    long numberOfButtons() const { return long(buttons_.size()); }
    QString buttonTitleAtIndex(long index) const;
    QPushButton* buttonAtIndex(long index) const;
    long cancelButtonIndex() const { return cancelIndex_; }
    // Over the active window (or the first window shown).
    void show();
    void dismissWithClickedButtonIndex(long buttonIndex, bool animated);

public slots:
    void reject() override;

private:
    QString title_;
    QString message_;
    UIAlertViewDelegate* delegate_;
    std::vector<QPushButton*> buttons_;
    long cancelIndex_ = -1;
    bool answered_ = false;
};
