// The progress panel (a dark rounded panel with a spinner and a text, shown
// over a view; optionally a line of detail below the text and a button) and
// the activity indicator.
#pragma once

#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <functional>

class QPushButton;

enum UIActivityIndicatorViewStyle : long {
    UIActivityIndicatorViewStyleWhiteLarge = 0,
    UIActivityIndicatorViewStyleWhite = 1,
    UIActivityIndicatorViewStyleGray = 2
};

class UIActivityIndicatorView : public QWidget {
    Q_OBJECT
public:
    explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style, QWidget* parent = nullptr);
    UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UIActivityIndicatorViewStyle style_;
    QTimer timer_;
    int phase_ = 0;
};

class UIProgressHUD : public QWidget {
    Q_OBJECT
public:
    explicit UIProgressHUD(QRectF frame = QRectF());
    void setText(const QString& text);
    QString text() const { return text_; }
    // A smaller line below the text; empty: none.
    void setDetailText(const QString& text);
    QString detailText() const { return detail_; }
    // A button on the panel (the panel then takes clicks); an empty title
    // takes it away.
    void setButton(const QString& title, std::function<void()> action);
    QPushButton* button() const { return button_; }
    // Shows the panel centred over the view (it follows the view's size).
    void showInView(QWidget* view);
    // Hides the panel and takes it out of the view.
    void hide();
    bool isShown() const { return shown_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QString text_;
    QString detail_;
    UIActivityIndicatorView* spinner_;
    QPushButton* button_ = nullptr;
    std::function<void()> action_;
    bool shown_ = false;
};
