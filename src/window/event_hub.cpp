/*
 * Routes events to page callbacks and batches the resulting items for each page. An emit walks the
 * listeners in the order they registered, wraps the payload with the callback and event ids, and
 * queues the item on the listener's window while the hub's mutex is held. A DeliveryQueue gathers
 * such items as JSON text and tells the pusher when a drain has to be scheduled. The drain then
 * takes the whole batch at once.
 */
#include "src/window/event_hub.hpp"

#include <algorithm>

namespace quenza::window {

void EventHub::addWindow(std::shared_ptr<WindowHandle> window) {
    std::lock_guard lock(mutex_);
    // A window added under a label in use replaces the old one, and listeners of that label then
    // reach the new window.
    windows_[window->label()] = std::move(window);
}

void EventHub::removeWindow(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    std::erase_if(listeners_, [&](const Listener& listener) { return listener.label == label; });
}

std::shared_ptr<WindowHandle> EventHub::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<WindowHandle>> EventHub::windows() const {
    std::lock_guard lock(mutex_);
    // Copies the pointers, so the caller can use the windows without the lock, even after one is
    // removed from the hub.
    std::vector<std::shared_ptr<WindowHandle>> all;
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
}

std::uint64_t EventHub::listen(const std::string& label, const std::string& event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    // Ids count up and are not handed out again, so a late unlisten cannot hit a newer listener.
    const std::uint64_t eventId = nextEventId_++;
    listeners_.push_back({label, event, eventId, handler});
    // Hands over the held payloads of this event and forgets them in one pass. The lock is still
    // held, so no later emit can overtake them. Add the window first: a payload leaves held_ even
    // when its window is not found.
    std::erase_if(held_, [&](const auto& waiting) {
        if (waiting.first != event) return false;
        deliverLocked(listeners_.back(), waiting.second);
        return true;
    });
    return eventId;
}

bool EventHub::unlisten(const std::string& label, const std::string& event, std::uint64_t eventId) {
    std::lock_guard lock(mutex_);
    // All three must match, so a window cannot remove another window's listener by its id.
    return std::erase_if(listeners_, [&](const Listener& listener) {
               return listener.label == label && listener.event == event && listener.eventId == eventId;
           }) > 0;
}

void EventHub::forgetListeners(const std::string& label) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& listener) { return listener.label == label; });
}

// The caller holds mutex_, which is not recursive: a window's deliver must not call back into the
// hub on the same thread.
void EventHub::deliverLocked(const Listener& listener, const nlohmann::json& payload) {
    const auto window = windows_.find(listener.label);
    if (window == windows_.end()) return;
    window->second->deliver({{"callback", listener.handler},
                             {"payload", {{"event", listener.event}, {"id", listener.eventId}, {"payload", payload}}}});
}

void EventHub::deliverTextLocked(const Listener& listener, std::string_view payloadJson) {
    const auto window = windows_.find(listener.label);
    if (window == windows_.end()) return;
    // Writes the envelope by hand around the untouched payload, with keys in the sorted order
    // nlohmann::json would give. Handler 5, id 1 and payload [1.50] give
    // {"callback":5,"payload":{"event":"tick","id":1,"payload":[1.50]}} for the event tick.
    const std::string head = "{\"callback\":" + std::to_string(listener.handler) +
                             ",\"payload\":{\"event\":" + toJsonText(listener.event) +
                             ",\"id\":" + std::to_string(listener.eventId) + ",\"payload\":";
    std::string item;
    item.reserve(head.size() + payloadJson.size() + 2);
    item.append(head).append(payloadJson).append("}}");
    window->second->deliverText(std::move(item));
}

void EventHub::emit(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    for (const Listener& listener : listeners_) {
        if (listener.event == event) deliverLocked(listener, payload);
    }
}

void EventHub::emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    for (const Listener& listener : listeners_) {
        if (listener.event == event && listener.label == label) deliverLocked(listener, payload);
    }
}

void EventHub::emitWhenListened(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    bool delivered = false;
    for (const Listener& listener : listeners_) {
        if (listener.event != event) continue;
        deliverLocked(listener, payload);
        delivered = true;
    }
    // The search and the holding share one lock, so a listener cannot register in between and miss
    // the payload.
    if (!delivered) held_.emplace_back(event, payload);
}

void EventHub::emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson) {
    std::lock_guard lock(mutex_);
    for (const Listener& listener : listeners_) {
        if (listener.event == event && listener.label == label) deliverTextLocked(listener, payloadJson);
    }
}

bool DeliveryQueue::push(const nlohmann::json& item) { return pushText(toJsonText(item)); }

bool DeliveryQueue::pushText(std::string itemJson) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(itemJson));
    // Only the first push of a batch answers true. If that caller schedules no drain, later pushes
    // answer false and the items stay queued.
    const bool schedule = !scheduled_;
    scheduled_ = true;
    return schedule;
}

std::string DeliveryQueue::drainArray() {
    std::vector<std::string> items;
    {
        std::lock_guard lock(mutex_);
        // Items and flag change under one lock: a push after this starts a new batch and asks for
        // its own drain. Joining happens outside the lock, so pushers do not wait for it.
        items.swap(items_);
        scheduled_ = false;
    }
    if (items.empty()) return {};
    // Two brackets and one comma per item, one more than needed: items of 10 and 12 bytes reserve
    // 26 and use 25.
    std::size_t size = 2 + items.size();
    for (const std::string& item : items) size += item.size();
    std::string array;
    array.reserve(size);
    array.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) array.push_back(',');
        array.append(items[i]);
    }
    array.push_back(']');
    return array;
}

std::string DeliveryQueue::drainScript() {
    std::string array = drainArray();
    if (array.empty()) return {};
    // The && in the call makes the script do nothing on a page without the bridge.
    return std::string(DELIVER_CALL) + "(" + array + ");";
}

}  // namespace quenza::window
