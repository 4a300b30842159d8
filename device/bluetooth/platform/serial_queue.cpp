#include "device/bluetooth/platform/serial_queue.hpp"

#include <exception>
#include <future>

namespace quenza {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::async(Task task) { after(std::chrono::milliseconds(0), std::move(task)); }

void SerialQueue::after(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.emplace(std::make_pair(Clock::now() + delay, sequence_++), std::move(task));
    }
    wake_.notify_one();
}

bool SerialQueue::sync(Task task) {
    if (isCurrent()) {
        return false;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        tasks_.emplace(std::make_pair(Clock::now(), sequence_++), [task = std::move(task), done] {
            struct Signal {
                std::promise<void>& promise;
                ~Signal() { promise.set_value(); }
            } signal{*done};
            task();
        });
    }
    wake_.notify_one();
    finished.wait();
    return true;
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && !isCurrent()) {
        thread_.join();
    }
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            if (stopping_) {
                break;
            }
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        const auto due = first->first.first;
        if (due > Clock::now()) {
            if (stopping_) {
                break;  // what is not due yet is dropped
            }
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(first->second);
        tasks_.erase(first);
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the queue goes on.
        }
        task = nullptr;  // captured state dies off the lock, on this thread
        lock.lock();
    }
    // Pending sync callers must not wait forever: their tasks are due now and
    // ran above, so only later ones remain, and those are dropped.
    tasks_.clear();
}

SerialQueue& mainQueue() {
    static SerialQueue queue("com.quenza.main");
    return queue;
}

}  // namespace quenza
