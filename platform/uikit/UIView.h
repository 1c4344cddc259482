// Views are Qt widgets; this adds what UIKit's views have beyond them: the
// user-interaction switch (a view that ignores touches and keys, with all its
// subviews, without greying out), frames in points, labels with attributed
// text and image views.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

class QHelpEvent;
#include <optional>
#include <vector>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

// The UIView userInteractionEnabled property for any widget.
void setUserInteractionEnabled(QWidget* view, bool enabled);
bool isUserInteractionEnabled(const QWidget* view);
// True when input for the widget is ignored: it or one of its ancestors has
// user interaction off, or the application ignores interaction events (then
// its windows also refuse to close).
bool ignoresInteraction(const QWidget* view);
// Lets the object (a menu bar and its menus, an action, and what they hold)
// take input while the application ignores it; its own items decide then.
void setTakesInputWhileIgnoring(QObject* object);
// Answers a tooltip event over a view: shows the tip until the pointer
// leaves a small square around it, or hides any tip when it is empty.
void showToolTipAt(QWidget* view, QHelpEvent* help, const QString& tip);
// Installs the filter that carries out the switches (once per application).
void installInteractionFilter();

class UIFont {
public:
    static QFont systemFontOfSize(double size);
    static QFont boldSystemFontOfSize(double size);
};

struct NSShadow {
    std::optional<UIColor> shadowColor; // no colour: no shadow is drawn
    QPointF shadowOffset{0, -3};
    double shadowBlurRadius = 0;
};

// Text attributes: font, foreground colour and shadow.
struct NSAttributes {
    QFont font = UIFont::systemFontOfSize(17);
    UIColor foregroundColor = UIColor::blackColor();
    std::optional<NSShadow> shadow;
};

class NSAttributedString {
public:
    struct Run {
        QString text;
        NSAttributes attributes;
    };
    NSAttributedString() = default;
    NSAttributedString(const QString& text, const NSAttributes& attributes) {
        runs_.push_back({text, attributes});
    }
    void appendAttributedString(const NSAttributedString& other) {
        runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    }
    QString string() const;
    const std::vector<Run>& runs() const { return runs_; }

private:
    std::vector<Run> runs_;
};

enum NSTextAlignment : long { NSTextAlignmentLeft = 0, NSTextAlignmentCenter = 1, NSTextAlignmentRight = 2 };

// A label: plain text in one font and colour, or attributed text in runs;
// lines broken at line breaks, each line cut short with an ellipsis when it
// does not fit the width.
class UILabel : public QWidget {
    Q_OBJECT
public:
    explicit UILabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    void setFont(const QFont& font);
    QFont font() const { return font_; }
    // Until a colour is set, the text follows the palette's text colour.
    void setTextColor(const UIColor& color);
    UIColor textColor() const;
    void setAttributedText(const NSAttributedString& text);
    const NSAttributedString& attributedText() const { return text_; }
    bool hasAttributedText() const { return attributed_; }
    void setNumberOfLines(int lines);
    int numberOfLines() const { return lines_; }
    void setTextAlignment(NSTextAlignment alignment);
    NSTextAlignment textAlignment() const { return alignment_; }
    void setBackgroundColor(const UIColor& color);
    UIColor backgroundColor() const { return background_; }
    // Resizes the label to its text.
    void sizeToFit();
    QSize sizeHint() const override;
    // The text of each line as drawn at the current width (after elision).
    QStringList displayedLines() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Line {
        std::vector<NSAttributedString::Run> runs;
        double width = 0, ascent = 0, descent = 0;
    };
    std::vector<Line> layoutLines(double maxWidth) const;
    NSAttributedString plain() const;

    NSAttributedString text_;
    bool attributed_ = false;
    QString plainText_;
    QFont font_ = UIFont::systemFontOfSize(17);
    UIColor textColor_ = UIColor::blackColor();
    bool hasTextColor_ = false;
    UIColor background_ = UIColor::clearColor();
    int lines_ = 1;
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
};

class UIImageView : public QWidget {
    Q_OBJECT
public:
    explicit UIImageView(QRectF frame = QRectF(), QWidget* parent = nullptr);
    void setImage(const UIImage& image);
    const UIImage& image() const { return image_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UIImage image_;
};
