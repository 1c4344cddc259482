#include "platform/desktop/DocumentPreview.h"

#include "platform/desktop/DesktopApplications.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace desktop {

namespace {

// Paints an image scaled to fit, keeping its proportions, centred.
class ImageView : public QWidget {
public:
    ImageView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
        setMinimumSize(64, 64);
    }
    QSize sizeHint() const override { return image_.size() / image_.devicePixelRatio(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
        if (s.width() > image_.width()) s = image_.size(); // never enlarge
        QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

// Decodes text: by its byte order mark when it has one, else as UTF-8 (bytes
// that are not UTF-8 show as replacement characters). A sequence cut at the
// end of the bounded read is left out rather than shown broken.
QString decodeText(const QByteArray& bytes) {
    auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

} // namespace

DocumentPreview::DocumentPreview(const QString& filePath, QWidget* parent)
    : QDialog(parent, Qt::Window), filePath_(filePath) {}

DocumentPreview* DocumentPreview::create(const QString& filePath, QWidget* parent) {
    QFile file;
    if (!openRegularFile(filePath, file)) return nullptr;

    std::unique_ptr<DocumentPreview> preview(new DocumentPreview(filePath, parent));
    {
        // Images are recognised by their content, not their name.
        QImageReader reader(&file);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            QSize size = reader.size();
            if (size.isValid() && (size.width() > maxImageSide || size.height() > maxImageSide))
                reader.setScaledSize(size.scaled(maxImageSide, maxImageSide, Qt::KeepAspectRatio));
            preview->image_ = reader.read();
        }
    }
    if (!preview->image_.isNull()) {
        preview->kind_ = Kind::Image;
    } else {
        if (!file.seek(0)) return nullptr;
        QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(filePath, &file);
        if (!type.inherits(QStringLiteral("text/plain"))) return nullptr;
        if (!file.seek(0)) return nullptr;
        QByteArray bytes = file.read(maxTextBytes + 1);
        preview->truncated_ = bytes.size() > maxTextBytes;
        if (preview->truncated_) bytes.truncate(maxTextBytes);
        preview->text_ = decodeText(bytes);
        preview->kind_ = Kind::Text;
    }
    preview->build();
    return preview.release();
}

void DocumentPreview::build() {
    setWindowTitle(QFileInfo(filePath_).fileName());
    setObjectName(QStringLiteral("DocumentPreview"));
    auto* layout = new QVBoxLayout(this);
    QSize wanted;
    if (kind_ == Kind::Image) {
        auto* view = new ImageView(image_, this);
        layout->addWidget(view, 1);
        wanted = view->sizeHint() + QSize(24, 64);
    } else {
        auto* view = new QPlainTextEdit(this);
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        view->setPlainText(truncated_ ? text_ + QStringLiteral("\n…") : text_);
        layout->addWidget(view, 1);
        wanted = QSize(760, 560);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // At most most of the screen the viewer opens on.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) wanted = wanted.boundedTo(screen->availableGeometry().size() * 8 / 10);
    resize(wanted.expandedTo(QSize(240, 160)));
}

} // namespace desktop
