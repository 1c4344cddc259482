// Timers on the main run loop (QTimer). A timer stays scheduled until it is
// invalidated (a one-shot timer invalidates itself after firing) or its target
// is destroyed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <any>
#include <functional>

class NSTimer : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(NSTimer*)>;
    // Schedules a timer that calls the action on the target's behalf every
    // interval seconds (once when repeats is false).
    static NSTimer* scheduledTimerWithTimeInterval(double interval, QObject* target, Action action,
                                                   std::any userInfo, bool repeats);
    void invalidate();
    bool isValid() const { return valid_; }
    double timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    const std::any& userInfo() const { return userInfo_; }
    // Fires the timer now, as its interval running out would.
    void fire();

private:
    NSTimer() = default;
    QTimer timer_;
    QPointer<QObject> target_;
    Action action_;
    std::any userInfo_;
    double interval_ = 0;
    bool repeats_ = false;
    bool valid_ = true;
};
