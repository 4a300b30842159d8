/*
 * Lets a test act as the page, in process. A call on Harness passes through the router with the
 * main window as its caller; what is emitted on HeadlessApp goes to the hub, and what the hub
 * delivers to a RecordingWindow is kept in that window's lists. The test then reads the lists
 * back, whole or by event name. Windows are held by shared pointer, so the test and the
 * application look at the same recording.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/base/file_locations.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"
#include "src/app/commands.hpp"
#include "src/window/event_hub.hpp"
#include "src/window/plugins/event_plugin.hpp"
#include "src/window/testing/fake_window.hpp"

// The application's dispatch without GTK: the real command router, event hub
// and event plug-in, with windows that record what their page would get.
namespace quenza::app::testing {

// Any thread; `mutex_` guards the title, the items and the close handler.
class RecordingWindow : public window::AppWindow {
public:
    explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    std::string title() const override {
        std::lock_guard lock(mutex_);
        return title_;
    }
    void setTitle(const std::string& title) override {
        std::lock_guard lock(mutex_);
        title_ = title;
    }
    void deliver(nlohmann::json item) override {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    void deliverText(std::string itemJson) override {
        std::lock_guard lock(mutex_);
        // Parsed before either list grows: text that is not JSON throws here and leaves `items_`
        // and `texts_` as they were. The move comes last because the parse still reads the text.
        items_.push_back(nlohmann::json::parse(itemJson));
        texts_.push_back(std::move(itemJson));
    }
    // Runs the work at once on the calling thread, so its effects are there on return. No lock is
    // held meanwhile, so the work may use this window's other methods.
    void runOnUiThread(std::function<void()> work) override { work(); }
    void setCloseRequestedHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        closeHandler_ = std::move(handler);
    }
    // What a user's close does: the handler runs, the close goes ahead.
    bool requestClose() {
        // The handler is copied under the lock and run after its release: `mutex_` is not
        // recursive, so a handler that read the title with the lock held would block itself. The
        // result tells whether a handler was set, not how it fared.
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = closeHandler_;
        }
        if (handler) handler();
        return static_cast<bool>(handler);
    }
    // Payloads of `event` delivered to this window, in order.
    std::vector<nlohmann::json> events(const std::string& event) const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> payloads;
        for (const nlohmann::json& item : items_) {
            // at() throws when an item has no "payload". A payload that is no object or names
            // another event is passed over: {"payload": {"event": "a", "payload": 1}} gives 1 for
            // "a" and nothing for "b".
            const nlohmann::json& payload = item.at("payload");
            if (payload.is_object() && payload.value("event", "") == event) payloads.push_back(payload.at("payload"));
        }
        return payloads;
    }
    std::vector<nlohmann::json> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // The items that came as text, as the page would read them.
    std::vector<std::string> itemTexts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::string label_;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::string title_ = "Quenza";
    std::vector<nlohmann::json> items_;
    // Each text here has its parsed form in `items_`; what came through deliver() is only there.
    std::vector<std::string> texts_;
    std::function<void()> closeHandler_;
};

// Any thread; the hub guards itself, `mutex_` guards the scripted update outcome.
class HeadlessApp : public AppHandle {
public:
    window::EventHub hub;
    void addWindow(const std::shared_ptr<RecordingWindow>& window) {
        std::lock_guard lock(mutex_);
        windows_[window->label()] = window;
        hub.addWindow(window);
    }
    void emit(const std::string& event, const nlohmann::json& payload) override { hub.emit(event, payload); }
    void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
        hub.emitTo(label, event, payload);
    }
    void emitWhenListened(const std::string& event, const nlohmann::json& payload) override {
        hub.emitWhenListened(event, payload);
    }
    void emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson) override {
        hub.emitTextTo(label, event, payloadJson);
    }
    std::shared_ptr<window::AppWindow> window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second;
    }
    std::string appDataFolder() override { return locations::applicationDataFolder(); }
    std::optional<UpdateCheckOutcome> checkForUpdate() override {
        std::lock_guard lock(mutex_);
        return updateOutcome;
    }
    std::optional<UpdateCheckOutcome> updateOutcome;

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows_;
};

// The command table behind the router, as the page reaches it.
class Harness {
public:
    explicit Harness(AppState& state)
        : permissions_(window::PermissionAuthority::resolve({config::mainWindowPermissions()},
                                                            window::shellPermissionCatalogue())),
          router_(permissions_, workers_) {
        app = std::make_shared<HeadlessApp>();
        main = std::make_shared<RecordingWindow>("main");
        app->addWindow(main);
        window::plugins::registerEventPlugin(router_, app->hub);
        registerCommands([this](const std::string& name, window::CommandHandler handler) {
            router_.registerCommand(name, std::move(handler));
        }, state);
    }

    window::testing::Answer call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        return window::testing::call(router_, window::Caller{main, true}, cmd, args);
    }
    window::testing::Answer callRaw(const std::string& message) {
        return window::testing::call(router_, window::Caller{main, true}, message);
    }
    // Listens to `event` in the main window as the page's listen() does.
    void listen(const std::string& event) {
        // Takes the route of any page call, with a handler number this harness has not used
        // before. The answer is dropped, so a refused listen does not show here.
        call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", nextHandler_++}});
    }
    window::CommandRouter& router() { return router_; }

    std::shared_ptr<HeadlessApp> app;
    std::shared_ptr<RecordingWindow> main;

private:
    // The order of these members matters: they are built from top to bottom, and `router_` is
    // given the permissions and the workers, so both must stand before it. Destruction runs in
    // reverse, so the router goes first.
    window::PermissionAuthority permissions_;
    window::WorkerPool workers_{4};
    window::CommandRouter router_;
    std::uint64_t nextHandler_ = 1;
};

}  // namespace quenza::app::testing
