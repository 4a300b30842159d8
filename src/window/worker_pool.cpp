/*
 * Workers share one first-in, first-out queue: submit appends a task and wakes one sleeper, and
 * run takes tasks off the front until shutdown.
 */
#include "src/window/worker_pool.hpp"

#include <cstdio>
#include <exception>

namespace quenza::window {

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Every idle worker must recheck the flag; one left asleep would block its join forever.
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The wait has ended, so an empty queue means stopping_ is set. Testing the queue, not
            // the flag, lets remaining tasks drain first.
            if (queue_.empty()) {
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // The lock is already released, so tasks run in parallel and may call submit themselves.
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[window] command task failed: %s\n", error.what());
        }
    }
}

}  // namespace quenza::window
