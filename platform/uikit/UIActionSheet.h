// The action sheet: a question with a destructive button, other buttons and a
// cancel button. On the desktop a window-modal sheet over the window: the
// title above its buttons (a word too long for a line elided in its middle),
// the destructive one in red, Cancel focused first; Return presses the
// focused button, Escape cancels. Shown without blocking; the tapped button's
// index goes to the delegate, and the sheet then deletes itself.
#pragma once

#include "platform/uikit/ButtonDialog.h"
#include <QPointer>
#include <QString>
#include <QStringList>
#include <vector>

class QLabel;
class QPushButton;
class UIActionSheet;
class UIBarButtonItem;

class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void clickedButtonAtIndex(UIActionSheet* actionSheet, long buttonIndex) = 0;
};

class UIActionSheet : public ButtonDialog {
    Q_OBJECT
public:
    // Buttons are numbered in the order shown: the destructive button, the
    // others, the cancel button. An empty title leaves that button out.
    UIActionSheet(const QString& title, UIActionSheetDelegate* delegate, const QString& cancelButtonTitle,
                  const QString& destructiveButtonTitle, const QStringList& otherButtonTitles = {});
    ~UIActionSheet() override;

    QString title() const { return title_; }
    UIActionSheetDelegate* delegate() const { return delegate_; }
    void setDelegate(UIActionSheetDelegate* delegate) { delegate_ = delegate; }
    long destructiveButtonIndex() const { return destructiveIndex_; }

    // Centred over the view.
    void showInView(QWidget* view);
    // Hanging from the bar button that the bar shows for the item.
    void showFromBarButtonItem(UIBarButtonItem* item, bool animated);
    // The view or bar button the sheet was shown from.
    QWidget* anchorView() const { return anchor_; }
    bool isShownFromBarButtonItem() const { return fromBarButton_; }

private:
    void answer(long buttonIndex) override;
    void present(QWidget* anchor, bool fromBarButton);
    QString title_;
    UIActionSheetDelegate* delegate_;
    long destructiveIndex_ = -1;
    QPointer<QWidget> anchor_;
    bool fromBarButton_ = false;
};
