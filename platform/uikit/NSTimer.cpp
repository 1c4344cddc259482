#include "platform/uikit/NSTimer.h"

#include <cmath>

NSTimer* NSTimer::scheduledTimerWithTimeInterval(double interval, QObject* target, Action action,
                                                 std::any userInfo, bool repeats) {
    auto* t = new NSTimer();
    t->target_ = target;
    t->action_ = std::move(action);
    t->userInfo_ = std::move(userInfo);
    t->interval_ = interval;
    t->repeats_ = repeats;
    t->timer_.setTimerType(Qt::PreciseTimer);
    t->timer_.setSingleShot(!repeats);
    t->timer_.setInterval(int(std::lround(std::max(0.0, interval) * 1000)));
    QObject::connect(&t->timer_, &QTimer::timeout, t, &NSTimer::fire);
    if (target) QObject::connect(target, &QObject::destroyed, t, &NSTimer::invalidate);
    t->timer_.start();
    return t;
}

void NSTimer::fire() {
    if (!valid_) return;
    if (!repeats_) valid_ = false;
    if (target_ && action_) action_(this);
    if (!repeats_) {
        timer_.stop();
        deleteLater();
    }
}

void NSTimer::invalidate() {
    if (!valid_) return;
    valid_ = false;
    timer_.stop();
    deleteLater();
}
