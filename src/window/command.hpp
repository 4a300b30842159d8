#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quenza::window {

// A window as commands and plug-ins see it. Implementations are called from
// any thread; each says how it keeps that safe.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual const std::string& label() const = 0;
    // The current title, kept by the window so no caller waits for the GTK thread.
    virtual std::string title() const = 0;
    // Changes the title on the GTK thread; returns at once.
    virtual void setTitle(const std::string& title) = 0;
    // Queues one {"callback", "payload"} item for the page; items reach the
    // page in the order they were queued.
    virtual void deliver(nlohmann::json item) = 0;
    // The same for an item already written as JSON text, which must be valid
    // JSON: it reaches the page as it stands.
    virtual void deliverText(std::string itemJson) { deliver(nlohmann::json::parse(itemJson)); }
    // Runs `work` on the GTK thread later; never runs it on the calling thread.
    virtual void runOnUiThread(std::function<void()> work) = 0;
};

// What a command answers: a JSON value or a rejection text.
struct CommandResult {
    bool ok = true;
    nlohmann::json value;
    std::string error;
    // When set, the answer as JSON text that reaches the page as it stands
    // (`value` is then unused): for records whose key order is part of the
    // answer, which `nlohmann::json` would sort.
    std::optional<std::string> text;

    static CommandResult success(nlohmann::json value = nullptr) { return {true, std::move(value), {}, {}}; }
    static CommandResult successText(std::string json) { return {true, nullptr, {}, std::move(json)}; }
    static CommandResult failure(std::string error) { return {false, nullptr, std::move(error), {}}; }
};

// Sends the answer of one call back to the page, once. Copies share the call;
// the first answer wins. If every copy is dropped unanswered, the call is
// rejected, so the page never waits forever. Safe from any thread.
class Responder {
public:
    // ok: `text` is the JSON of the result; otherwise the rejection text.
    using Sink = std::function<void(bool ok, std::string text)>;

    Responder(std::string command, Sink sink);
    void resolve(const nlohmann::json& value) const;
    void reject(const std::string& error) const;
    void answer(const CommandResult& result) const;

private:
    struct State {
        std::string command;
        Sink sink;
        std::atomic<bool> answered{false};
        void send(bool ok, std::string text);
        ~State();
    };
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string command;
    nlohmann::json args;
    std::shared_ptr<WindowHandle> window;
    Responder respond;
};

// Runs off the GTK thread and answers through the responder, now or later.
using AsyncCommandHandler = std::function<void(const Invocation& call)>;
// Runs off the GTK thread and answers by returning.
using CommandHandler = std::function<CommandResult(const nlohmann::json& args, WindowHandle& window)>;

// The JSON text of a value for the page; invalid UTF-8 in texts is replaced
// rather than failing the whole answer.
std::string toJsonText(const nlohmann::json& value);

// A message channel the page passed as an argument ("__CHANNEL__:<id>").
class Channel {
public:
    // Nothing when `value` does not name a channel.
    static std::optional<Channel> fromArgument(const nlohmann::json& value, std::shared_ptr<WindowHandle> window);
    std::uint64_t id() const { return id_; }
    // Delivers `message` to the page's channel; dropped when the window is gone.
    void send(nlohmann::json message) const;

private:
    Channel(std::uint64_t id, std::weak_ptr<WindowHandle> window) : id_(id), window_(std::move(window)) {}
    std::uint64_t id_;
    std::weak_ptr<WindowHandle> window_;
};

}  // namespace quenza::window
