/*
 * Takes one message text through checks of size, nesting, shape and permission, looks its command
 * up and hands the handler to the worker pool. A refusal calls the sink directly on the calling
 * thread; after the last check the sink belongs to a Responder, which rejects a call left
 * unanswered. Handlers that return their result are wrapped into the responder form at
 * registration, so both tables hold one kind and dispatch treats them alike.
 */
#include "src/window/command_router.hpp"

#include "config/app_identity.hpp"

namespace quenza::window {
namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

}  // namespace

CommandRouter::CommandRouter(const PermissionAuthority& permissions, WorkerPool& workers)
    : permissions_(permissions), workers_(workers) {}

AsyncCommandHandler CommandRouter::wrap(CommandHandler handler) {
    return [handler = std::move(handler)](const Invocation& call) {
        call.respond.answer(handler(call.args, *call.window));
    };
}

void CommandRouter::registerCommand(const std::string& name, AsyncCommandHandler handler) {
    std::lock_guard lock(mutex_);
    // Registering a name again replaces its handler; a call already dispatched keeps the copy it
    // took.
    commands_[name] = std::move(handler);
}

void CommandRouter::registerCommand(const std::string& name, CommandHandler handler) {
    registerCommand(name, wrap(std::move(handler)));
}

void CommandRouter::registerPlugin(const std::string& key, AsyncCommandHandler handler) {
    std::lock_guard lock(mutex_);
    plugins_[key] = std::move(handler);
}

void CommandRouter::registerPlugin(const std::string& key, CommandHandler handler) {
    registerPlugin(key, wrap(std::move(handler)));
}

nlohmann::json::parser_callback_t depthLimit(bool& tooDeep) {
    return [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // Once set, the flag makes the callback refuse all that follows, so nothing more of the
        // text is kept. It lives in the caller and must outlive the parse.
        if (depth > MAX_MESSAGE_DEPTH) tooDeep = true;
        return !tooDeep;
    };
}

void CommandRouter::dispatch(const std::string& message, const Caller& caller, Responder::Sink sink) {
    if (message.size() > MAX_MESSAGE_BYTES) {
        sink(false, "Invalid IPC message: larger than " + std::to_string(MAX_MESSAGE_BYTES) + " bytes");
        return;
    }
    bool tooDeep = false;
    // With exceptions off, bad syntax and invalid UTF-8 come back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(message, depthLimit(tooDeep), false);
    // Tested before is_discarded: the refused root is discarded too and would otherwise be
    // reported as not being an object.
    if (tooDeep) {
        sink(false, "Invalid IPC message: nested deeper than " + std::to_string(MAX_MESSAGE_DEPTH) + " levels");
        return;
    }
    if (parsed.is_discarded() || !parsed.is_object()) {
        sink(false, "Invalid IPC message: not a JSON object");
        return;
    }
    const auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
        sink(false, "Invalid IPC message: \"cmd\" must be a non-empty text");
        return;
    }
    const std::string name = *cmd;
    nlohmann::json args = nlohmann::json::object();
    if (const auto given = parsed.find("args"); given != parsed.end() && !given->is_null()) {
        if (!given->is_object()) {
            sink(false, "Invalid IPC message: \"args\" must be an object");
            return;
        }
        args = std::move(*given);
    }

    AsyncCommandHandler handler;
    const std::string& label = caller.window->label();
    if (name.starts_with(PLUGIN_PREFIX)) {
        // Permission comes before lookup, so an unknown key without a grant reads as not allowed,
        // not as not found.
        if (const auto refusal = permissions_.checkCall(name, label, caller.ownPage)) {
            sink(false, *refusal);
            return;
        }
        std::lock_guard lock(mutex_);
        // The handler is copied and the lock released before it runs, so a handler may itself
        // register commands.
        if (const auto found = plugins_.find(name); found != plugins_.end()) handler = found->second;
    } else {
        // Own commands carry no permissions, so they are kept to our own page
        // in our own window: a foreign page or a second window gets nothing.
        if (!caller.ownPage || label != app::MAIN_WINDOW_LABEL) {
            sink(false, "Command " + name + " not allowed from this page");
            return;
        }
        std::lock_guard lock(mutex_);
        if (const auto found = commands_.find(name); found != commands_.end()) handler = found->second;
    }
    if (!handler) {
        sink(false, "Command " + name + " not found");
        return;
    }
    Invocation call{name, std::move(args), caller.window, Responder(name, std::move(sink))};
    workers_.submit([handler = std::move(handler), call = std::move(call)] {
        try {
            handler(call);
        } catch (const std::exception& error) {
            // Has no effect if the handler answered before it threw, since the first answer wins.
            call.respond.reject(error.what());
        }
    });
}

}  // namespace quenza::window
