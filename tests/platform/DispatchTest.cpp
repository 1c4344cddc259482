// Dispatch: serial queues keep order and run one task at a time, sync waits,
// the global queue runs tasks side by side, the semaphore counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace {

using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueRunsTasksInOrderOneAtATime) {
    auto q = dispatch::createSerialQueue("node creator");
    EXPECT_EQ(q->label(), "node creator");
    std::vector<int> seen; // touched only by the queue's tasks
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> onOwnThread{true};
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        q->async([&, i] {
            if (running.fetch_add(1) != 0) ++overlaps;
            if (!q->isCurrent()) onOwnThread = false;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    // An empty sync task returns only once everything submitted before it ran.
    q->sync([] {});
    ASSERT_EQ(seen.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(onOwnThread.load());
    EXPECT_FALSE(q->isCurrent());
}

TEST(DispatchQueue, SyncFromManyThreadsWaitsForEachTask) {
    auto q = dispatch::createSerialQueue("sync test");
    std::vector<int> order;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int value = -1;
                q->sync([&] {
                    order.push_back(t);
                    value = t * 1000 + i;
                });
                // The task has run (and its write is visible) when sync returns.
                if (value != t * 1000 + i) ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    q->sync([] {});
    EXPECT_EQ(order.size(), 8u * 200u);
}

TEST(DispatchQueue, SyncOnTheQueuesOwnThreadRunsAtOnce) {
    auto q = dispatch::createSerialQueue("nested");
    std::vector<int> steps;
    q->sync([&] {
        steps.push_back(1);
        q->sync([&] { steps.push_back(2); });
        steps.push_back(3);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, ReleasingTheQueueRunsWhatWasSubmitted) {
    std::atomic<int> ran{0};
    {
        auto q = dispatch::createSerialQueue("release");
        q->async([&] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 100; ++i)
            q->async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(DispatchQueue, TaskMayHoldTheLastReferenceToItsQueue) {
    // The queue is released on its own thread when its last task held the
    // last reference: that must neither deadlock nor crash.
    for (int i = 0; i < 50; ++i) {
        auto q = dispatch::createSerialQueue("self release");
        auto ran = std::make_shared<dispatch::Semaphore>();
        q->async([q, ran] { ran->signal(); });
        q.reset();
        ASSERT_TRUE(ran->waitFor(10));
    }
    // Give the last released queue's thread time to finish while the test
    // process is still alive.
    std::this_thread::sleep_for(20ms);
}

TEST(DispatchQueue, TaskKeepsItsCapturesUntilItHasRun) {
    // A task owns what it captured: the submitter may drop its own copy at once.
    auto q = dispatch::createSerialQueue("captures");
    dispatch::Semaphore gate;
    std::vector<int> lengths;
    q->async([&] { gate.wait(); });
    for (int i = 0; i < 10; ++i) {
        auto text = std::make_shared<std::string>(static_cast<size_t>(i), 'x');
        q->async([text, &lengths] { lengths.push_back(static_cast<int>(text->size())); });
    }
    gate.signal();
    q->sync([] {});
    EXPECT_EQ(lengths, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(DispatchQueue, GlobalQueueRunsTasksSideBySide) {
    // Two tasks that each wait for the other finish only if they run at once.
    dispatch::Semaphore aStarted, bStarted, done;
    std::atomic<bool> aSawB{false}, bSawA{false};
    dispatch::globalQueue().async([&] {
        aStarted.signal();
        aSawB = bStarted.waitFor(10);
        done.signal();
    });
    dispatch::globalQueue().async([&] {
        bStarted.signal();
        bSawA = aStarted.waitFor(10);
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(20));
    ASSERT_TRUE(done.waitFor(20));
    EXPECT_TRUE(aSawB.load());
    EXPECT_TRUE(bSawA.load());
}

TEST(DispatchQueue, GlobalQueueRunsEveryTask) {
    std::atomic<int> ran{0};
    dispatch::Semaphore done;
    const int count = 1000;
    for (int i = 0; i < count; ++i)
        dispatch::globalQueue().async([&] {
            ++ran;
            done.signal();
        });
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(done.waitFor(20));
    EXPECT_EQ(ran.load(), count);
    // A synchronous submission has run when it returns.
    int value = 0;
    dispatch::globalQueue().sync([&] { value = 7; });
    EXPECT_EQ(value, 7);
}

TEST(DispatchQueue, MainQueueRunsOnTheInstalledMainThread) {
    // A stand-in main thread that runs posted tasks in order.
    std::mutex m;
    std::condition_variable cv;
    std::vector<dispatch::Task> posted;
    bool stop = false;
    std::thread main([&] {
        for (;;) {
            dispatch::Task t;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return stop || !posted.empty(); });
                if (posted.empty()) return;
                t = std::move(posted.front());
                posted.erase(posted.begin());
            }
            t();
        }
    });
    dispatch::installMainQueue(
        [&](dispatch::Task t) {
            {
                std::lock_guard lock(m);
                posted.push_back(std::move(t));
            }
            cv.notify_one();
        },
        main.get_id());
    EXPECT_FALSE(dispatch::isMainThread());
    std::thread::id ranOn;
    bool wasMain = false;
    dispatch::mainQueue().sync([&] {
        ranOn = std::this_thread::get_id();
        wasMain = dispatch::isMainThread();
        // A synchronous submission from the main thread runs at once.
        bool inner = false;
        dispatch::mainQueue().sync([&] { inner = true; });
        EXPECT_TRUE(inner);
    });
    EXPECT_EQ(ranOn, main.get_id());
    EXPECT_TRUE(wasMain);
    dispatch::installMainQueue(nullptr, std::thread::id());
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_one();
    main.join();
    // Without an executor, tasks run on the caller's thread.
    std::thread::id here;
    dispatch::mainQueue().async([&] { here = std::this_thread::get_id(); });
    EXPECT_EQ(here, std::this_thread::get_id());
}

TEST(DispatchSemaphore, CountsSignalsAndWaits) {
    dispatch::Semaphore s(2);
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_FALSE(s.waitFor(0.02)); // empty: times out
    s.signal();
    s.signal();
    s.wait();
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_FALSE(s.waitFor(0));
}

TEST(DispatchSemaphore, WaitReturnsWhenAnotherThreadSignals) {
    dispatch::Semaphore s;
    std::atomic<bool> signalled{false};
    std::thread t([&] {
        std::this_thread::sleep_for(30ms);
        signalled = true;
        s.signal();
    });
    s.wait();
    EXPECT_TRUE(signalled.load());
    t.join();
}

TEST(DispatchSemaphore, NoSignalIsLostAmongManyThreads) {
    dispatch::Semaphore s;
    const int producers = 8, each = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i)
                s.signal();
        });
    for (int i = 0; i < producers * each; ++i)
        ASSERT_TRUE(s.waitFor(20)) << i;
    EXPECT_FALSE(s.waitFor(0));
    for (auto& t : threads)
        t.join();
}

TEST(DispatchSemaphore, WaiterMayReleaseItOnceSignalled) {
    // The pattern of a synchronous submission: a semaphore that the waiter
    // destroys as soon as its wait returns. The signalling thread must not
    // touch it after that (ASan and TSan see it if it does).
    auto q = dispatch::createSerialQueue("signaller");
    for (int i = 0; i < 20000; ++i) {
        auto* s = new dispatch::Semaphore;
        q->async([s] { s->signal(); });
        s->wait();
        delete s;
    }
    q->sync([] {});
}

} // namespace
