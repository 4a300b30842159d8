#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/base/bytes.hpp"

namespace quenza {

// Process-wide publish/subscribe hub for command replies. Each publication
// names its origin (the connection it came from); a subscription made with an
// origin receives only that origin's events.
// Threads: connection threads publish and subscribe, a detaching thread
// unsubscribes; `mutex` guards `subscribers`; callbacks run outside it, on the
// publishing thread.
class EventBus {
public:
    using Callback = std::function<void(const Bytes&)>;
    using Origin = const void*;

    static EventBus& getInstance();

    // `origin` null: every publication of the event.
    std::uint64_t subscribe(const std::string& event, Callback callback, Origin origin = nullptr);
    void unsubscribe(const std::string& event, std::uint64_t id);
    void publish(const std::string& event, const Bytes& data, Origin origin = nullptr);

private:
    struct Subscription {
        std::uint64_t id;
        Origin origin;
        Callback callback;
    };

    std::unordered_map<std::string, std::vector<Subscription>> subscribers;
    std::mutex mutex;
    std::atomic<std::uint64_t> nextSubscriptionId{1};
};

}  // namespace quenza
