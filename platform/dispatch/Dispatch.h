// Dispatch queues: named serial queues, the default-priority global queue,
// the main queue (installed by the UI layer) and a counting semaphore.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dispatch {

using Task = std::function<void()>;

class Queue {
public:
    virtual ~Queue() = default;
    // Runs the task later; returns at once.
    virtual void async(Task task) = 0;
    // Runs the task and returns when it has finished.
    virtual void sync(const Task& task) = 0;
    virtual const std::string& label() const = 0;
};

// A serial queue: tasks run one at a time, in the order submitted, on one
// thread of its own. Destroying it waits for the tasks already submitted;
// when that happens on its own thread (its last task held the last
// reference), the thread finishes them without waiting.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task) override;
    void sync(const Task& task) override;
    const std::string& label() const override { return label_; }
    // True on the queue's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // Shared with the queue's thread, which may outlive the queue object.
    struct State;
    static void run(const std::shared_ptr<State>& state, const std::string& label);
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

std::shared_ptr<SerialQueue> createSerialQueue(std::string label);

// The CPUs this process may run on (its affinity mask, which taskset and
// cgroup cpusets narrow), at least 1.
unsigned usableCpus();

// The default-priority global queue: a pool of worker threads, tasks may run
// concurrently.
Queue& globalQueue();

// The main queue. The UI layer installs the executor that runs tasks on the
// main thread's event loop; a synchronous submission from the main thread
// runs at once. Without an installed executor, tasks run on the caller's thread.
Queue& mainQueue();
using MainExecutor = std::function<void(Task)>;
void installMainQueue(MainExecutor postToMainThread, std::thread::id mainThread);
bool isMainThread();

// A counting semaphore.
class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}
    void signal();
    void wait();
    // Waits at most the given seconds; false on timeout.
    bool waitFor(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

} // namespace dispatch
