/*
 * Delivers published bytes to the callbacks registered under an event's name, optionally only for
 * one origin. Subscribing and unsubscribing edit the lists under the mutex; publishing copies the
 * matching callbacks under it and calls them after letting it go. A callback may therefore use the
 * bus itself, but one already copied can still run after its unsubscribe has returned.
 */
#include "device/engine/event_bus.hpp"

#include <algorithm>

#include "device/logging/log.hpp"

namespace quenza {

EventBus& EventBus::getInstance() {
    static EventBus bus;
    return bus;
}

std::uint64_t EventBus::subscribe(const std::string& event, Callback callback, Origin origin) {
    try {
        // The counter is atomic and only goes up, so ids are unique across all events and an id is
        // not used again.
        const std::uint64_t id = nextSubscriptionId.fetch_add(1);
        std::lock_guard lock(mutex);
        subscribers[event].push_back({id, origin, std::move(callback)});
        return id;
    } catch (const std::exception&) {
        log::info("Exception in EventBus::subscribe");
        throw;
    } catch (...) {
        log::info("Unknown exception in EventBus::subscribe");
        throw;
    }
}

void EventBus::unsubscribe(const std::string& event, std::uint64_t id) {
    try {
        std::lock_guard lock(mutex);
        const auto found = subscribers.find(event);
        if (found == subscribers.end()) {
            return;
        }
        auto& list = found->second;
        // An unknown id removes nothing, and the order of the remaining subscriptions is kept.
        list.erase(std::remove_if(list.begin(), list.end(), [id](const Subscription& s) { return s.id == id; }),
                   list.end());
    } catch (const std::exception&) {
        log::info("Exception in EventBus::unsubscribe");
        throw;
    } catch (...) {
        log::info("Unknown exception in EventBus::unsubscribe");
        throw;
    }
}

void EventBus::publish(const std::string& event, const Bytes& data, Origin origin) {
    std::vector<Callback> callbacks;
    try {
        std::lock_guard lock(mutex);
        const auto found = subscribers.find(event);
        if (found != subscribers.end()) {
            for (const auto& subscription : found->second) {
                // A null origin on the subscription matches everything; a publication with a null
                // origin reaches only such subscriptions.
                if (subscription.origin == nullptr || subscription.origin == origin) {
                    callbacks.push_back(subscription.callback);
                }
            }
        }
    } catch (const std::exception&) {
        log::info("Exception in EventBus::publish");
        throw;
    } catch (...) {
        log::info("Unknown exception in EventBus::publish");
        throw;
    }
    if (callbacks.empty()) {
        log::trace("No subscribers for event: " + event);
        return;
    }
    for (const auto& callback : callbacks) {
        // Caught for each callback separately, so one that throws neither stops the later ones nor
        // reaches the publisher.
        try {
            callback(data);
        } catch (const std::exception& error) {
            log::info(std::string("Exception in event callback: ") + error.what());
        } catch (...) {
            log::info("Unknown exception in event callback");
        }
    }
}

}  // namespace quenza
