// The first screen's scan: the session on the background queue, the
// "Scanning" panel and its progress line, the refresh timer, the completion
// and the user's stop. The screen calls it from its own operations.
#pragma once

#include <QAction>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "model/ZVDNode.h"
#include "platform/uikit/NSTimer.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIProgressHUD.h"
#include "scan/ScanSession.h"

class ScanComparison;
class ZVDViewController;

class ZVDScanDriver {
public:
    using SessionFactory = std::function<std::shared_ptr<ScanSession>()>;
    // How often the progress is shown anew, in milliseconds; the refresh
    // timer's interval, in seconds.
    static constexpr int kProgressMs = 250;
    static constexpr double kRefreshInterval = 2.0;

    explicit ZVDScanDriver(ZVDViewController& screen);
    ~ZVDScanDriver();
    ZVDScanDriver(const ZVDScanDriver&) = delete;
    ZVDScanDriver& operator=(const ZVDScanDriver&) = delete;

    // Makes the session the scan runs: a whole scan of the device unless a
    // test gives another. Set before the screen's view loads.
    void setSessionFactory(SessionFactory factory) { sessionFactory_ = std::move(factory); }
    // Whether the sessions made by default count disk usage (allocated
    // blocks, hard links once); the window's choice for all its scans.
    static void setDiskUsage(bool on);
    static bool diskUsage();
    // --load: a saved scan given by every scan in place of a walk; the
    // screens show its tree, deletes are off and the root's subtitle names
    // the scan's time. Set before the first screen is made; a null root
    // forgets it.
    static void setSavedScan(Ref<ZVDNode> root, uint64_t capacity, std::time_t scanned);
    // The saved scan's time, when there is one.
    static std::optional<std::time_t> savedScanTime();
    // --compare: the earlier scan each finished scan is compared with; once
    // a scan has finished, Ctrl+G opens the "Changes" view of what grew
    // since. Set before the first screen.
    static void setEarlierScan(Ref<ZVDNode> earlier);
    // The comparison of the last finished scan with the earlier one, when
    // root is that scan's root; else null.
    static const ScanComparison* comparisonOf(const Ref<ZVDNode>& root);

    // Idle timer off, the "Scanning" panel over the chart, the disks
    // measured, the session started on the global queue, the refresh timer.
    void start();
    // The refresh tick: the data once the root has a size, and then the
    // panel swapped for a spinner in the right slot.
    void updateCurrentSize();
    // Idle timer on, title "Disk", the root's subtitle, doneScan, the
    // listing by size, the timers, panel and spinner gone.
    void completed();
    // Stops the walk; its completion still comes (on a running loop). The
    // application's quit and the screen's teardown do this.
    void cancel();
    // The user's stop (Escape, the panel's Stop): the completion runs as for
    // a finished scan, on what was scanned so far.
    void stop();
    // Files and bytes so far, and the folders that could not be read.
    QString progressText() const;
    // The root's subtitle: "<used> used out of <disk size>" (and a saved
    // scan's time), with " (stopped)" after a stop (a stopped scan's totals
    // are partial).
    QString rootSubtitle() const;

    const std::shared_ptr<ScanSession>& session() const { return session_; }
    bool stopped() const { return stopped_; }
    UIProgressHUD* scanHUD() const { return scanHUD_; }
    NSTimer* currentSizeTimer() const { return currentSizeTimer_; }
    UIBackgroundTaskIdentifier backgroundTask() const { return shared_->backgroundTask.load(); }

private:
    // What the scan task writes from its own thread; shared with it so that
    // it never writes into a screen that has gone.
    struct Shared {
        std::atomic<UIBackgroundTaskIdentifier> backgroundTask{UIBackgroundTaskInvalid};
    };
    void dropHUD();

    ZVDViewController& screen_;
    std::shared_ptr<Shared> shared_;
    SessionFactory sessionFactory_;
    std::shared_ptr<ScanSession> session_;
    UIProgressHUD* scanHUD_ = nullptr;
    QPointer<NSTimer> currentSizeTimer_;
    QPointer<QTimer> progressTimer_;
    QPointer<QAction> stopAction_;
    QPointer<QAction> changesAction_; // the "Changes" view, when comparing
    bool stopped_ = false;
};
