// The window's status bar: while the first screen scans, the files, bytes and
// folders found so far, the folder being read, the time since the scan began
// and a Stop button; once the scan has ended, what it found and how long it
// took, with "(stopped)" after a stop and "disk usage" when sizes are the
// disk's own.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class ZVDViewController;

class ScanStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit ScanStatusBar(QWidget* parent = nullptr);
    // Follows the scan of this first screen (the clock starts now if it still scans).
    void setScreen(ZVDViewController* screen);
    ZVDViewController* screen() const;
    // What the bar shows: the counts line, the folder, the time (tests).
    QString countsText() const;
    QString folderText() const;
    QString elapsedText() const;
    QPushButton* stopButton() const { return stop_; }
    QSize sizeHint() const override;

    // m:ss, or h:mm:ss from an hour on.
    static QString durationText(qint64 ms);

private:
    void refresh();
    void finished();
    QPointer<ZVDViewController> screen_;
    QLabel* counts_;
    QLabel* folder_;
    QLabel* elapsed_;
    QPushButton* stop_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 tookMs_ = -1;
};
