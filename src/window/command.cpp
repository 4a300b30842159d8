/*
 * Returns a command's outcome as text through a sink, and sends further messages to a window
 * through channels. Resolve, reject and answer all end in the shared state's send, where the first
 * answer wins and later ones are dropped. If no answer was given, destroying that state sends an
 * error instead.
 */
#include "src/window/command.hpp"

#include <charconv>

namespace quenza::window {
namespace {

constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

}  // namespace

Responder::Responder(std::string command, Sink sink)
    : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

void Responder::State::send(bool ok, std::string text) {
    // Exchange tests and sets the flag in one step, so two threads answering at once cannot both
    // reach the sink.
    if (!answered.exchange(true)) {
        sink(ok, std::move(text));
    }
}

Responder::State::~State() {
    if (!answered.load()) {
        sink(false, "Command " + command + " gave no answer");
    }
}

void Responder::resolve(const nlohmann::json& value) const { state_->send(true, toJsonText(value)); }
void Responder::reject(const std::string& error) const { state_->send(false, error); }
void Responder::answer(const CommandResult& result) const {
    if (result.ok && result.text) {
        state_->send(true, *result.text);
    } else if (result.ok) {
        resolve(result.value);
    } else {
        reject(result.error);
    }
}

std::string toJsonText(const nlohmann::json& value) {
    // Invalid UTF-8 is replaced instead of making dump throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Channel> Channel::fromArgument(const nlohmann::json& value, std::shared_ptr<WindowHandle> window) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.starts_with(CHANNEL_PREFIX) || text.size() == CHANNEL_PREFIX.size()) return std::nullopt;
    std::uint64_t id = 0;
    const char* begin = text.data() + CHANNEL_PREFIX.size();
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), id);
    // The whole remainder must be a number that fits 64 bits: "__CHANNEL__:12x" stops at the x and
    // is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return Channel(id, window);
}

void Channel::send(nlohmann::json message) const {
    // A channel does not keep its window alive; once the window is gone, messages are silently
    // dropped.
    if (const auto window = window_.lock()) {
        window->deliver({{"callback", id_}, {"payload", std::move(message)}});
    }
}

}  // namespace quenza::window
