#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/window/command.hpp"
#include "src/window/permissions.hpp"
#include "src/window/worker_pool.hpp"

namespace quenza::window {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024 * 1024;
// Copying and writing JSON recurses once per level: deeper input would
// overflow the stack of the thread that touches it.
inline constexpr int MAX_MESSAGE_DEPTH = 256;

// A parser callback that drops everything nested deeper than
// MAX_MESSAGE_DEPTH and sets `tooDeep` when it meets such nesting.
nlohmann::json::parser_callback_t depthLimit(bool& tooDeep);

// Who sent a message: the window's label and whether its page is our own
// (served from our scheme).
struct Caller {
    std::shared_ptr<WindowHandle> window;
    bool ownPage = false;
};

// Turns page messages into command calls: parses them, applies the
// permission check to plug-in keys and the own-page rule to own commands,
// and runs the handler on the worker pool. Registration happens before the
// window opens and from command threads; `mutex_` guards the two tables.
class CommandRouter {
public:
    CommandRouter(const PermissionAuthority& permissions, WorkerPool& workers);

    // An application command: no grant needed, but only our own page in the
    // main window may call it.
    void registerCommand(const std::string& name, AsyncCommandHandler handler);
    void registerCommand(const std::string& name, CommandHandler handler);
    // A plug-in command under its key "plugin:<group>|<command>".
    void registerPlugin(const std::string& key, AsyncCommandHandler handler);
    void registerPlugin(const std::string& key, CommandHandler handler);

    // Handles one message text; `sink` gets the answer exactly once, on a
    // worker thread or, for a message refused outright, on the calling thread.
    void dispatch(const std::string& message, const Caller& caller, Responder::Sink sink);

private:
    static AsyncCommandHandler wrap(CommandHandler handler);

    const PermissionAuthority& permissions_;
    WorkerPool& workers_;
    std::mutex mutex_;
    std::map<std::string, AsyncCommandHandler> commands_;
    std::map<std::string, AsyncCommandHandler> plugins_;
};

}  // namespace quenza::window
