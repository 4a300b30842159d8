/*
 * Queues events for a central's delegate, testing `detached` both when an event is queued and when
 * it runs, since the central may go in between.
 */
#include "device/bluetooth/platform/bluez/bluez_central_core.hpp"

namespace quenza::bluez {

void deliver(const CorePtr& core, Event event) {
    SerialQueue* queue = nullptr;
    {
        std::lock_guard lock(core->mutex);
        if (core->detached) {
            return;
        }
        queue = core->queue;
    }
    queue->async([core, event = std::move(event)] {
        std::shared_ptr<BleCentralDelegate> delegate;
        {
            std::lock_guard lock(core->mutex);
            if (core->detached) {
                return;
            }
            delegate = core->delegate.lock();
        }
        // Called with the mutex released, so the delegate may use code that locks it.
        if (delegate) {
            event(*delegate);
        }
    });
}

void deliverAll(const CorePtr& core, std::vector<Event>& events) {
    for (auto& event : events) {
        deliver(core, std::move(event));
    }
}

}  // namespace quenza::bluez
