// The in-app viewer behind a document preview: a window that shows an image
// Qt can decode or the beginning of a text file. Other files have no preview.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

namespace desktop {

class DocumentPreview : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Image, Text };

    // Text files are shown up to this many bytes.
    static constexpr qint64 maxTextBytes = qint64(1) << 20;
    // Larger images are decoded scaled down to fit this many pixels a side.
    static constexpr int maxImageSide = 4096;

    // The viewer for the file, not yet shown, or nullptr when the file is not
    // a readable regular file, or neither an image Qt can decode nor text.
    static DocumentPreview* create(const QString& filePath, QWidget* parent);

    Kind kind() const { return kind_; }
    const QString& filePath() const { return filePath_; }
    // What is shown (for tests): the decoded image or the decoded text, and
    // whether the text was cut at maxTextBytes.
    const QImage& image() const { return image_; }
    const QString& text() const { return text_; }
    bool truncated() const { return truncated_; }

private:
    DocumentPreview(const QString& filePath, QWidget* parent);
    void build();

    QString filePath_;
    Kind kind_ = Kind::Text;
    QImage image_;
    QString text_;
    bool truncated_ = false;
};

} // namespace desktop
