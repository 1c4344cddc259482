#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <system_error>

namespace dispatch {

unsigned usableCpus() {
    // The mask is sized for many CPUs; a smaller set would fail with EINVAL
    // on a machine with more than it holds.
    constexpr size_t kCpus = 4096;
    cpu_set_t* set = CPU_ALLOC(kCpus);
    if (!set) return std::max(1u, std::thread::hardware_concurrency());
    size_t bytes = CPU_ALLOC_SIZE(kCpus);
    CPU_ZERO_S(bytes, set);
    unsigned n = sched_getaffinity(0, bytes, set) == 0 ? static_cast<unsigned>(CPU_COUNT_S(bytes, set)) : 0;
    CPU_FREE(set);
    if (!n) n = std::thread::hardware_concurrency();
    return std::max(1u, n);
}

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> tasks;
    bool stopping = false;
    bool sleeping = false; // the queue's thread waits for work
};

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()),
      thread_([state = state_, name = label_] { run(state, name); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_one();
    if (!thread_.joinable()) return;
    // Released by one of its own tasks: the thread cannot wait for itself; it
    // runs what is left and ends, holding the state it shares.
    if (isCurrent())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::async(Task task) {
    bool wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
        wake = state_->sleeping;
    }
    // A wake-up costs a system call: only a thread that sleeps needs one.
    if (wake) state_->ready.notify_one();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    Semaphore done;
    async([&] {
        task();
        done.signal();
    });
    done.wait();
}

void SerialQueue::run(const std::shared_ptr<State>& state, const std::string& label) {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    std::deque<Task> batch;
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            while (!state->stopping && state->tasks.empty()) {
                state->sleeping = true;
                state->ready.wait(lock);
                state->sleeping = false;
            }
            if (state->tasks.empty()) return; // stopping and drained
            // Take everything submitted so far: one lock for many tasks.
            batch.swap(state->tasks);
        }
        while (!batch.empty()) {
            Task task = std::move(batch.front());
            batch.pop_front();
            task();
        }
    }
}

std::shared_ptr<SerialQueue> createSerialQueue(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

namespace {

class GlobalQueue final : public Queue {
public:
    GlobalQueue() {
        unsigned n = std::max(2u, usableCpus());
        // Fewer where no more threads can be had (a limit on the address
        // space or on processes); one at least, or nothing would run.
        for (unsigned i = 0; i < n; ++i) {
            try {
                workers_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                if (workers_.empty()) throw;
                break;
            }
        }
    }
    ~GlobalQueue() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : workers_)
            t.join();
    }
    void async(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }
    void sync(const Task& task) override { task(); }
    const std::string& label() const override { return label_; }

private:
    void run() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::string label_ = "global.default";
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

class MainQueue final : public Queue {
public:
    void install(MainExecutor exec, std::thread::id id) {
        std::lock_guard lock(mutex_);
        exec_ = std::move(exec);
        mainThread_ = id;
    }
    bool isMain() {
        std::lock_guard lock(mutex_);
        return exec_ && std::this_thread::get_id() == mainThread_;
    }
    void async(Task task) override {
        MainExecutor exec;
        {
            std::lock_guard lock(mutex_);
            exec = exec_;
        }
        if (exec)
            exec(std::move(task));
        else
            task();
    }
    void sync(const Task& task) override {
        MainExecutor exec;
        bool onMain;
        {
            std::lock_guard lock(mutex_);
            exec = exec_;
            onMain = std::this_thread::get_id() == mainThread_;
        }
        if (!exec || onMain) {
            task();
            return;
        }
        Semaphore done;
        exec([&] {
            task();
            done.signal();
        });
        done.wait();
    }
    const std::string& label() const override { return label_; }

private:
    std::string label_ = "main";
    std::mutex mutex_;
    MainExecutor exec_;
    std::thread::id mainThread_;
};

MainQueue& theMainQueue() {
    static MainQueue q;
    return q;
}

} // namespace

Queue& globalQueue() {
    static GlobalQueue q;
    return q;
}

Queue& mainQueue() {
    return theMainQueue();
}

void installMainQueue(MainExecutor postToMainThread, std::thread::id mainThread) {
    theMainQueue().install(std::move(postToMainThread), mainThread);
}

bool isMainThread() {
    return theMainQueue().isMain();
}

void Semaphore::signal() {
    // Notify under the lock: a waiter may destroy the semaphore as soon as its
    // wait returns (a synchronous submission does), so nothing may touch it
    // once the lock is released.
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

bool Semaphore::waitFor(double seconds) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return value_ > 0; }))
        return false;
    --value_;
    return true;
}

} // namespace dispatch
