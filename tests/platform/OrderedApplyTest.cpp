// Ordered parallel work: every item produced once, consumed in order on the
// caller's thread, within the window; the caller finishes alone when the
// global queue is busy; a failure stops the run without losing track of the
// items still being produced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/OrderedApply.h"

namespace {

using namespace std::chrono_literals;

TEST(OrderedApply, ConsumesEveryItemInOrderWithinTheWindow) {
    constexpr size_t kCount = 300;
    constexpr unsigned kWidth = 6;
    constexpr size_t kAhead = 8;
    std::atomic<size_t> consumed{0};
    std::atomic<int> outsideWindow{0}, sharedWorker{0}, badWorker{0};
    std::vector<std::atomic<int>> busy(kWidth);
    std::vector<int> produced(kCount, 0);
    std::vector<size_t> order;
    const auto caller = std::this_thread::get_id();
    bool consumedElsewhere = false;
    dispatch::applyOrdered<size_t>(
        kCount, kWidth, kAhead,
        [&](size_t item, unsigned worker) {
            if (worker >= kWidth) {
                ++badWorker;
                return item * item;
            }
            if (busy[worker].fetch_add(1) != 0) ++sharedWorker;
            if (item >= consumed.load() + kAhead) ++outsideWindow;
            ++produced[item];
            // Uneven work, so items finish out of order.
            if (item % 7 == 0) std::this_thread::sleep_for(200us);
            busy[worker].fetch_sub(1);
            return item * item;
        },
        [&](size_t item, size_t&& square) {
            consumedElsewhere |= std::this_thread::get_id() != caller;
            EXPECT_EQ(square, item * item);
            order.push_back(item);
            consumed = item + 1;
        });
    EXPECT_EQ(badWorker, 0);
    EXPECT_EQ(sharedWorker, 0);
    EXPECT_EQ(outsideWindow, 0);
    EXPECT_FALSE(consumedElsewhere);
    ASSERT_EQ(order.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(produced[i], 1) << i;
    }
}

// Every global-queue thread is held, as when the caller itself runs on the
// global queue beside other long tasks: the caller produces everything, and
// the helpers that start afterwards find nothing left to do.
TEST(OrderedApply, CallerFinishesAloneWhenTheGlobalQueueIsBusy) {
    // The global queue's threads: as many as the usable CPUs (the affinity
    // mask, which may be fewer than the CPUs online), two at least.
    const unsigned pool = std::max(2u, dispatch::usableCpus());
    dispatch::Semaphore release;
    std::atomic<unsigned> holding{0}, released{0};
    for (unsigned i = 0; i < pool; ++i)
        dispatch::globalQueue().async([&] {
            ++holding;
            release.wait();
            ++released;
        });
    while (holding.load() < pool)
        std::this_thread::sleep_for(1ms);

    std::vector<unsigned> workers;
    size_t sum = 0;
    dispatch::applyOrdered<size_t>(
        50, 4, 4,
        [&](size_t item, unsigned worker) {
            workers.push_back(worker); // only the caller runs here
            return item;
        },
        [&](size_t, size_t&& item) { sum += item; });
    EXPECT_EQ(sum, 49u * 50u / 2);
    EXPECT_EQ(workers, std::vector<unsigned>(50, 0));

    // The late helpers run now, against a finished call; the holders must be
    // gone before the semaphore they wait on.
    for (unsigned i = 0; i < pool; ++i)
        release.signal();
    while (released.load() < pool)
        std::this_thread::sleep_for(1ms);
    dispatch::Semaphore drained;
    dispatch::globalQueue().async([&] { drained.signal(); });
    EXPECT_TRUE(drained.waitFor(10));
}

TEST(OrderedApply, AFailureReachesTheCallerAfterTheItemsBeforeIt) {
    std::vector<size_t> order;
    std::atomic<int> running{0};
    std::atomic<int> runningAtReturn{-1};
    try {
        dispatch::applyOrdered<size_t>(
            100, 4, 8,
            [&](size_t item, unsigned) {
                ++running;
                std::this_thread::sleep_for(100us);
                --running;
                if (item == 5) throw std::runtime_error("item 5");
                return item;
            },
            [&](size_t item, size_t&&) { order.push_back(item); });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        runningAtReturn = running.load();
        EXPECT_STREQ(e.what(), "item 5");
    }
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
    // Nothing still runs the caller's code once the call has returned.
    EXPECT_EQ(runningAtReturn, 0);
}

} // namespace
