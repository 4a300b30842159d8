/*
 * Binds the page's four event commands to the event hub. Each handler validates its arguments
 * first and throws on a bad one, so the hub is not touched by a malformed call. Listening and
 * unlistening act for the calling window's label, while the emitting commands ignore which window
 * called.
 */
#include "src/window/plugins/event_plugin.hpp"

#include "src/window/plugins/arguments.hpp"

namespace quenza::window::plugins {
namespace {

std::string eventName(const nlohmann::json& args) {
    std::string name = textArgument(args, "event");
    if (name.empty()) throw std::invalid_argument("invalid argument \"event\": empty");
    return name;
}

// JSON text such as 7 parses to an unsigned number and passes; -1, 7.0 and "7" do not, and neither
// does a missing key.
std::uint64_t idArgument(const nlohmann::json& args, const char* key) {
    const nlohmann::json& value = member(args, key);
    if (!value.is_number_unsigned()) {
        throw std::invalid_argument(std::string("invalid argument \"") + key + "\": expected a callback number");
    }
    return value.get<std::uint64_t>();
}

}  // namespace

// The handlers keep a reference to the hub, so it must outlive every call the router can still
// make.
void registerEventPlugin(CommandRouter& router, EventHub& hub) {
    router.registerPlugin("plugin:event|listen", CommandHandler([&hub](const nlohmann::json& args, WindowHandle& window) {
        const std::string event = eventName(args);
        return CommandResult::success(hub.listen(window.label(), event, idArgument(args, "handler")));
    }));
    router.registerPlugin("plugin:event|unlisten",
                          CommandHandler([&hub](const nlohmann::json& args, WindowHandle& window) {
                              hub.unlisten(window.label(), eventName(args), idArgument(args, "eventId"));
                              return CommandResult::success();
                          }));
    router.registerPlugin("plugin:event|emit", CommandHandler([&hub](const nlohmann::json& args, WindowHandle&) {
        // A missing payload is passed on as JSON null.
        hub.emit(eventName(args), member(args, "payload"));
        return CommandResult::success();
    }));
    router.registerPlugin("plugin:event|emit_to", CommandHandler([&hub](const nlohmann::json& args, WindowHandle&) {
        const nlohmann::json& target = member(args, "target");
        const nlohmann::json& label = member(target, "label");
        // A target of {"label": "main"} goes to emitTo for "main". A missing target, a plain
        // string or an object without a text label falls back to the general emit.
        if (label.is_string()) {
            hub.emitTo(label.get<std::string>(), eventName(args), member(args, "payload"));
        } else {
            hub.emit(eventName(args), member(args, "payload"));
        }
        return CommandResult::success();
    }));
}

}  // namespace quenza::window::plugins
