#include "ui/ScanStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include "model/SizeText.h"
#include "ui/ZVDScanDriver.h"
#include "ui/ZVDViewController.h"

namespace {

QString count(uint64_t n, const char* one, const char* many) {
    return n == 1 ? QStringLiteral("1 %1").arg(QLatin1String(one))
                  : QStringLiteral("%1 %2").arg(QLocale().toString(qulonglong(n)), QLatin1String(many));
}

} // namespace

ScanStatusBar::ScanStatusBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scanStatusBar"));
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(12);
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("scanCounts"));
    folder_ = new QLabel(this);
    folder_->setObjectName(QStringLiteral("scanFolder"));
    // A long path gives way to the counts and the clock.
    folder_->setMinimumWidth(0);
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elapsed_ = new QLabel(this);
    elapsed_->setObjectName(QStringLiteral("scanElapsed"));
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("scanStopButton"));
    stop_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(counts_);
    row->addWidget(folder_, 1);
    row->addWidget(elapsed_);
    row->addWidget(stop_);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (screen_) screen_->stopScan();
    });
    timer_.setInterval(ZVDScanDriver::kProgressMs);
    connect(&timer_, &QTimer::timeout, this, &ScanStatusBar::refresh);
}

QSize ScanStatusBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), stop_->sizeHint().height() + 4);
}

ZVDViewController* ScanStatusBar::screen() const {
    return screen_;
}

void ScanStatusBar::setScreen(ZVDViewController* screen) {
    if (screen_) disconnect(screen_, nullptr, this, nullptr);
    screen_ = screen;
    tookMs_ = -1;
    clock_.start();
    if (screen_) connect(screen_, &ZVDViewController::scanFinished, this, &ScanStatusBar::finished);
    if (screen_ && !screen_->doneScan()) {
        timer_.start();
    } else {
        timer_.stop();
        tookMs_ = 0;
    }
    refresh();
}

void ScanStatusBar::finished() {
    timer_.stop();
    tookMs_ = clock_.elapsed();
    refresh();
}

QString ScanStatusBar::durationText(qint64 ms) {
    qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void ScanStatusBar::refresh() {
    const ScanSession* session = screen_ ? screen_->scanSession().get() : nullptr;
    const bool scanning = screen_ && !screen_->doneScan();
    stop_->setVisible(scanning && session);
    stop_->setEnabled(scanning && session && !session->cancelled());
    if (!session) {
        counts_->clear();
        folder_->clear();
        elapsed_->clear();
        return;
    }
    ScanProgress p = session->progress();
    QString line = count(p.files, "file", "files") + QStringLiteral(", ") +
                   QString::fromStdString(sizeText(p.bytes)) + QStringLiteral(", ") +
                   count(p.folders, "folder", "folders");
    if (uint64_t n = session->unreadableFolders())
        line += QStringLiteral(" (") + count(n, "unreadable", "unreadable") + QLatin1Char(')');
    if (!scanning && screen_->scanStopped()) line += QStringLiteral(" (stopped)");
    if (session->diskUsage()) line += QStringLiteral(" \u00b7 disk usage");
    counts_->setText(line);
    if (scanning) {
        QString folder = QString::fromStdString(p.folder);
        folder_->setToolTip(folder);
        folder_->setText(
            folder_->fontMetrics().elidedText(folder, Qt::ElideMiddle, std::max(0, folder_->width())));
        elapsed_->setText(durationText(clock_.elapsed()));
    } else {
        folder_->clear();
        folder_->setToolTip(QString());
        elapsed_->setText(tookMs_ > 0 ? QStringLiteral("scanned in %1").arg(durationText(tookMs_))
                                      : QString());
    }
}

QString ScanStatusBar::countsText() const {
    return counts_->text();
}

QString ScanStatusBar::folderText() const {
    return folder_->toolTip();
}

QString ScanStatusBar::elapsedText() const {
    return elapsed_->text();
}
