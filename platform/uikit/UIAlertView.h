// The alert: a title, a message and buttons. On the desktop a modal dialog
// over the application's window, shown without blocking; a tapped button's
// index goes to the delegate (when there is one), and the alert then deletes
// itself. Return presses the focused button (the cancel button until
// another has the focus), Escape the cancel button.
#pragma once

#include "platform/uikit/ButtonDialog.h"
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

class UIAlertView : public ButtonDialog {
    Q_OBJECT
public:
    // Buttons are numbered from the cancel button (0) on.
    UIAlertView(const QString& title, const QString& message, UIAlertViewDelegate* delegate,
                const QString& cancelButtonTitle, const QStringList& otherButtonTitles = {});
    QString title() const { return title_; }
    QString message() const { return message_; }
    // Over the active window (or the first window shown).
    void show();

private:
    void answer(long buttonIndex) override;
    QString title_;
    QString message_;
    UIAlertViewDelegate* delegate_;
};
