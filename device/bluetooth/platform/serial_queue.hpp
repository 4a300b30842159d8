#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quenza {

// One thread that runs tasks one at a time, in order of their due time (tasks
// due at the same moment run in the order they were queued). It is how work
// crosses threads in the Bluetooth transport: platform deliveries, delayed
// teardown and the simulated headsets' timers all run on queues like this.
// Threads: any thread queues; the queue's own thread runs; `mutex_` guards the
// task table and the stop flag.
class SerialQueue {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    // Stops the thread: the running task finishes, tasks not yet due are
    // dropped, and the thread is joined (never from its own thread).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    void after(std::chrono::milliseconds delay, Task task);
    // Runs the task on the queue and waits for it. Refused (false, the task not
    // run) when called from the queue's own thread, where it would wait forever,
    // and after shutdown.
    bool sync(Task task);
    bool isCurrent() const;
    // Runs every task already due, then stops; later tasks are dropped. Idempotent.
    void shutdown();
    const std::string& label() const { return label_; }

private:
    void run();

    const std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Due time and sequence number -> task.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Task> tasks_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// The process's queue for deferred work (our own thread, never the GTK thread).
// Made on first use and stopped at process exit.
SerialQueue& mainQueue();

}  // namespace quenza
