/*
 * Stores in memory what a window is told and turns the router's callback answers into plain return
 * values. call() blocks the test until the callback fires or the wait runs out; the window's title
 * and items can be read back from any thread.
 */
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/window/command_router.hpp"

// A window without GTK for router, hub and plug-in tests: records what the
// page would be given; UI work runs on the calling thread at drain().
namespace quenza::window::testing {

class FakeWindow : public WindowHandle {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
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
        delivered_.push_back(std::move(item));
    }
    void runOnUiThread(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        uiWork_.push_back(std::move(work));
    }
    std::vector<nlohmann::json> delivered() const {
        // The copy is made under the lock, so a test can walk it while other threads still
        // deliver.
        std::lock_guard lock(mutex_);
        return delivered_;
    }

private:
    std::string label_;
    // Guards the title and both lists; label_ is set only at construction and needs no lock.
    mutable std::mutex mutex_;
    std::string title_ = "Quenza";
    std::vector<nlohmann::json> delivered_;
    std::vector<std::function<void()>> uiWork_;
};

struct Answer {
    bool ok = false;
    std::string text;
    std::thread::id thread;
};

// Dispatches one message and waits (bounded) for its answer.
inline Answer call(CommandRouter& router, const Caller& caller, const std::string& message) {
    // Shared with the callback, so an answer after the timeout still finds a live promise. A
    // second answer would make set_value throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    router.dispatch(message, caller, [promise](bool ok, std::string text) {
        promise->set_value({ok, std::move(text), std::this_thread::get_id()});
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The default thread id matches no running thread.
        return {false, "<no answer within 10 s>", {}};
    }
    return future.get();
}

inline Answer call(CommandRouter& router, const Caller& caller, const std::string& cmd, const nlohmann::json& args) {
    // For cmd "x" and empty object args the message is {"args":{},"cmd":"x"}, as the library sorts
    // keys.
    return call(router, caller, nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
}

}  // namespace quenza::window::testing
