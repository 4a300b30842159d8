#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace quenza {

// Lets the set-up's commands out to the headset until a detach closes it;
// once close() has returned, no command passes any more.
// Threads: the connection thread writes through it; a detaching or stopping
// thread closes it. `mutex_` is held only around a check and its write, never
// around the wait for a reply.
class CommandGate {
public:
    // Runs `write` unless the gate is closed; false when it was closed.
    bool passIfOpen(const std::function<void()>& write);
    void close();
    bool isClosed() const { return closed_; }

private:
    std::mutex mutex_;
    std::atomic<bool> closed_{false};
};

}  // namespace quenza
