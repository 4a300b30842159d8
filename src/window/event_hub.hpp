#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/window/command.hpp"

namespace quenza::window {

// Which page callbacks listen to which event in which window, and the
// emission of events to them. Called from command threads (listen, unlisten)
// and from any thread that emits. `mutex_` guards the windows and listeners
// and is held while items are queued on a window, so every window sees
// events in one order; lock order: EventHub::mutex_, then the window's queue.
class EventHub {
public:
    void addWindow(std::shared_ptr<WindowHandle> window);
    void removeWindow(const std::string& label);
    std::shared_ptr<WindowHandle> window(const std::string& label) const;
    std::vector<std::shared_ptr<WindowHandle>> windows() const;

    // Registers `handler` (a page callback id) of window `label`; answers the event id.
    std::uint64_t listen(const std::string& label, const std::string& event, std::uint64_t handler);
    // Answers whether a listener was removed.
    bool unlisten(const std::string& label, const std::string& event, std::uint64_t eventId);
    // Drops every listener of a window, for a page that reloaded.
    void forgetListeners(const std::string& label);

    void emit(const std::string& event, const nlohmann::json& payload);
    void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload);
    // Emits now when something listens to `event`; otherwise keeps the
    // payload for the first listener of `event` (a notice raised at start,
    // before the page has loaded).
    void emitWhenListened(const std::string& event, const nlohmann::json& payload);
    // `payloadJson` must be valid JSON text; it is put into the page's item as
    // it stands, never parsed or written again.
    void emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson);

private:
    struct Listener {
        std::string label;
        std::string event;
        std::uint64_t eventId;
        std::uint64_t handler;
    };
    void deliverLocked(const Listener& listener, const nlohmann::json& payload);
    void deliverTextLocked(const Listener& listener, std::string_view payloadJson);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WindowHandle>> windows_;
    std::vector<Listener> listeners_;
    std::vector<std::pair<std::string, nlohmann::json>> held_;
    std::uint64_t nextEventId_ = 1;
};

// The page bridge's entry for delivered items: a function taking their array.
inline constexpr std::string_view DELIVER_CALL = "window.__QUENZA_IPC__&&window.__QUENZA_IPC__.deliver";

// The items waiting for one page, drained into one array on the GTK thread.
// Any thread pushes; `mutex_` guards the items and the scheduled flag.
class DeliveryQueue {
public:
    // Answers true when the caller must schedule a drain (none is pending).
    bool push(const nlohmann::json& item);
    // The same for an item already written as valid JSON text.
    bool pushText(std::string itemJson);
    // Every waiting item as one JSON array text, in order; empty when
    // nothing waits. Clears the scheduled flag.
    std::string drainArray();
    // The same handed to the page's bridge as a script.
    std::string drainScript();

private:
    std::mutex mutex_;
    std::vector<std::string> items_;
    bool scheduled_ = false;
};

}  // namespace quenza::window
