// The document interaction controller: for one local file, a preview in an
// in-app viewer, an Open-In menu of the desktop's applications for the file's
// type, and an options menu ("Copy Path", "Show in Folder"). Each present call
// answers whether it could present; the caller chooses the fallback order.
// Nothing blocks: the viewer and the menus are shown and their end is
// reported to the delegate.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <optional>

#include "platform/desktop/DesktopApplications.h"

class QMenu;
class QWidget;
namespace desktop {
class DocumentPreview;
}

class UIDocumentInteractionController;

class UIDocumentInteractionControllerDelegate {
public:
    virtual ~UIDocumentInteractionControllerDelegate() = default;
    // The widget the preview is presented from; nullptr means no preview.
    virtual QWidget*
    documentInteractionControllerViewControllerForPreview(UIDocumentInteractionController* c) = 0;
    virtual void documentInteractionControllerDidEndPreview(UIDocumentInteractionController*) {}
    virtual void documentInteractionControllerDidDismissOpenInMenu(UIDocumentInteractionController*) {}
    virtual void documentInteractionControllerDidDismissOptionsMenu(UIDocumentInteractionController*) {}
};

class UIDocumentInteractionController : public QObject {
    Q_OBJECT
public:
    static UIDocumentInteractionController* interactionControllerWithURL(const QUrl& fileUrl,
                                                                         QObject* parent = nullptr);
    ~UIDocumentInteractionController() override;

    // The delegate is not owned. When it is also a QObject, its destruction
    // is noticed and no callback reaches it afterwards.
    void setDelegate(UIDocumentInteractionControllerDelegate* d);
    UIDocumentInteractionControllerDelegate* delegate() const;
    const QUrl& URL() const { return url_; }

    // The viewer for an image Qt can decode or a text file, presented from
    // the delegate's widget. False for any other file, one that is gone or
    // cannot be read, or when the delegate gives no widget.
    bool presentPreviewAnimated(bool animated);
    // The applications for the file's type, default first; choosing one
    // starts it on the file. False when there is none.
    bool presentOpenInMenuFromRect(const QRect& rect, QWidget* inView, bool animated);
    // "Copy Path" and "Show in Folder". False when neither can be offered.
    bool presentOptionsMenuFromRect(const QRect& rect, QWidget* inView, bool animated);

    // For a screen's own menus: whether the Open-In menu would list an
    // application, and the file's folder opened in the desktop's file
    // manager (false when there is none).
    bool hasOpenInApplications() const;
    bool canShowInFolder() const;
    bool showInFolder() const;

    // Close what is presented; the delegate hears of it as if the user did.
    void dismissPreviewAnimated(bool animated);
    void dismissMenuAnimated(bool animated);

    // Test hooks: the viewer or menu now presented (nullptr when none), and
    // the folders desktop applications are looked up in instead of the
    // environment's (std::nullopt goes back to the environment's).
    desktop::DocumentPreview* presentedPreview() const;
    QMenu* presentedMenu() const;
    static void setDesktopLocationsForTesting(std::optional<desktop::DesktopLocations> locations);

private:
    enum class MenuKind { OpenIn, Options };
    using Callback = void (UIDocumentInteractionControllerDelegate::*)(UIDocumentInteractionController*);

    UIDocumentInteractionController(const QUrl& fileUrl, QObject* parent);
    QString filePath() const;
    void showMenu(QMenu* menu, MenuKind kind, const QRect& rect, QWidget* inView);
    void previewFinished();
    void menuHidden(QMenu* menu, MenuKind kind, quint64 generation);
    // Ends any presentation before a new one; false when that made the
    // delegate destroy this controller.
    bool endCurrentPresentation();
    void notify(Callback callback);
    void notifyMenuDismissed(MenuKind kind);

    QUrl url_;
    UIDocumentInteractionControllerDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_; // set when the delegate is a QObject
    bool delegateIsObject_ = false;
    QPointer<desktop::DocumentPreview> preview_;
    QPointer<QMenu> menu_;
    MenuKind menuKind_ = MenuKind::OpenIn;
    quint64 menuGeneration_ = 0;
};
