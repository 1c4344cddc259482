// Ordered parallel work on the global queue: items are produced by several
// threads at once and consumed one by one, in index order, on the caller's
// thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace dispatch {

// Runs produce(item, worker) for every item in [0, count) on up to `width`
// threads at once, the caller's among them, and hands each result to
// consume(item, result) on the calling thread in item order. worker is in
// [0, width) and no two calls run with the same worker at the same time, so a
// caller can keep one scratch state per worker. At most `ahead` items are
// produced beyond the last one consumed, which bounds the memory held in
// results. The caller produces an item itself when it is due and no helper has
// taken it, so the work goes on even when every global-queue thread is busy,
// or the caller is one of them. An exception
// from produce reaches the caller when its item is due to be consumed; the
// items after it are not consumed.
template <class Result>
void applyOrdered(size_t count, unsigned width, size_t ahead,
                  const std::function<Result(size_t item, unsigned worker)>& produce,
                  const std::function<void(size_t item, Result&& result)>& consume) {
    constexpr size_t kNone = SIZE_MAX, kAny = SIZE_MAX - 1;
    struct State {
        std::mutex mutex;
        std::condition_variable space, done; // for the producers, for the consumer
        size_t count = 0, ahead = 1, next = 0, consumed = 0;
        // The item the caller waits for, so that only its end wakes the
        // caller: none, one item, or any (while it finishes).
        size_t waitingFor = SIZE_MAX;
        bool stop = false;
        std::vector<std::optional<Result>> results;
        std::vector<std::exception_ptr> errors;
        const std::function<Result(size_t, unsigned)>* produce = nullptr;

        // Produces one item under the caller's lock; unlocks while it runs.
        void produceOne(std::unique_lock<std::mutex>& lock, size_t item, unsigned worker) {
            lock.unlock();
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace((*produce)(item, worker));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            results[item] = std::move(result);
            errors[item] = error;
        }
        bool claimable() const { return !stop && next < count && next < consumed + ahead; }
    };
    if (count == 0) return;
    auto state = std::make_shared<State>();
    state->count = count;
    state->ahead = std::max<size_t>(ahead, 1);
    state->results.resize(count);
    state->errors.resize(count);
    state->produce = &produce;

    // One helper per item at most; the caller is worker 0.
    width = static_cast<unsigned>(std::clamp<size_t>(width, 1, count + 1));
    // A helper that starts after the caller has returned finds nothing left to
    // claim and never calls produce: only the shared state outlives the call.
    for (unsigned worker = 1; worker < width; ++worker) {
        globalQueue().async([state, worker] {
            std::unique_lock lock(state->mutex);
            for (;;) {
                state->space.wait(
                    lock, [&] { return state->stop || state->next >= state->count || state->claimable(); });
                if (!state->claimable()) return;
                size_t item = state->next++;
                state->produceOne(lock, item, worker);
                if (state->waitingFor == item || state->waitingFor == kAny) state->done.notify_one();
            }
        });
    }

    std::unique_lock lock(state->mutex);
    auto finish = [&] {
        state->stop = true;
        // Wait for items claimed by helpers, which still use produce.
        state->waitingFor = kAny;
        state->done.wait(lock, [&] {
            for (size_t i = state->consumed; i < state->next; ++i)
                if (!state->results[i] && !state->errors[i]) return false;
            return true;
        });
        state->waitingFor = kNone;
        lock.unlock();
        state->space.notify_all();
    };
    for (size_t item = 0; item < count; ++item) {
        while (!state->results[item] && !state->errors[item]) {
            // The caller produces only the item it needs next, and only when no
            // helper has taken it: it never runs ahead of its own consuming.
            if (state->next == item && state->claimable()) {
                state->next++;
                state->produceOne(lock, item, 0);
            } else {
                state->waitingFor = item;
                state->done.wait(lock);
                state->waitingFor = kNone;
            }
        }
        if (state->errors[item]) {
            // Taken out of the shared state, so the exception lives and dies on
            // the caller's thread, whichever thread lets the state go last.
            std::exception_ptr error = std::move(state->errors[item]);
            state->consumed = item + 1;
            finish();
            std::rethrow_exception(error);
        }
        Result result = std::move(*state->results[item]);
        state->results[item].reset();
        lock.unlock();
        try {
            consume(item, std::move(result));
        } catch (...) {
            lock.lock();
            state->consumed = item + 1;
            finish();
            throw;
        }
        lock.lock();
        state->consumed = item + 1;
        // One more item may be produced now.
        state->space.notify_one();
    }
    finish();
}

// Calls f(i) for every i in [0, count) on up to `width` threads, the caller's
// among them, in at most runsPerThread * width runs of neighbouring items, and
// returns once every call has returned. The order of the calls is not fixed.
inline void applyInRuns(size_t count, unsigned width, size_t runsPerThread,
                        const std::function<void(size_t)>& f) {
    size_t runs = std::min(count, runsPerThread * width);
    if (width < 2 || runs < 2) {
        for (size_t i = 0; i < count; ++i)
            f(i);
        return;
    }
    applyOrdered<int>(
        runs, width, runs,
        [&](size_t run, unsigned) {
            for (size_t i = run * count / runs; i < (run + 1) * count / runs; ++i)
                f(i);
            return 0;
        },
        [](size_t, int&&) {});
}

} // namespace dispatch
