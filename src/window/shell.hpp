#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/window/application_context.hpp"
#include "src/window/command.hpp"

namespace quenza::window {

class ShellWindow;

struct ShellOptions {
    // Lets WebKitWebDriver drive the main window (end-to-end tests).
    bool automation = false;
    // Copies the page's console lines to standard output (test hosts).
    bool consoleToStdout = false;
};

// A window of the shell as the application sees it. Any thread may call it.
class AppWindow : public WindowHandle {
public:
    // Runs on the GTK thread when the user asks to close the window, before
    // it closes; the close is not held back.
    virtual void setCloseRequestedHandler(std::function<void()> handler) = 0;
};

// The window shell: a GTK main loop with the windows of the configuration,
// each a web view on our own scheme with the page bridge and plug-ins.
// Commands and events may be used from any thread; run() and the setup hook
// run on the thread that calls run(), which becomes the GTK thread.
//
// An application puts it together like this:
//   extern const quenza::assets::AssetTableData quenza_ui_assets;  // quenza_add_asset_table()
//   auto assets = std::make_shared<quenza::assets::AssetSource>(quenza_ui_assets);
//   Shell shell(buildApplicationContextOnOwnThread(assets));
//   shell.registerCommand("get_version", CommandHandler([](const nlohmann::json&, WindowHandle&) {
//       return CommandResult::success(std::string(quenza::app::VERSION));
//   }));
//   shell.setSetupHook([](Shell& s) { s.window("main")->setCloseRequestedHandler(...); });
//   return shell.run(argc, argv);
class Shell {
public:
    Shell(ApplicationContext context, ShellOptions options = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Settles what GTK, WebKit and the web process read from the environment,
    // before GTK first looks (the command line's GTK options, or run()).
    static void prepareProcess();

    // The application's own commands (no grant needed; only our page in
    // window "main" may call them). Handlers run on command threads.
    void registerCommand(const std::string& name, CommandHandler handler);
    void registerCommand(const std::string& name, AsyncCommandHandler handler);
    // A plug-in command under its key "plugin:<group>|<command>"; it runs only
    // where the permission list grants it.
    void registerPlugin(const std::string& key, AsyncCommandHandler handler);

    // Runs on the GTK thread once the windows exist, before their pages load.
    void setSetupHook(std::function<void(Shell&)> hook);
    // Runs once on the GTK thread when the main loop has ended, whatever ended
    // it (the last window closed, quit(), restart(), SIGTERM, SIGINT or
    // SIGHUP), before the windows go. From then on a termination signal ends
    // the process at once.
    void setExitCleanup(std::function<void()> cleanup);

    // The window with this label, or null.
    std::shared_ptr<AppWindow> window(const std::string& label) const;

    // Events to every listening page, or to one window's pages. Never wait.
    void emit(const std::string& event, const nlohmann::json& payload);
    void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload);
    // Same, for a payload given as JSON text; text that does not parse is
    // dropped and false answered.
    bool emitText(const std::string& event, const std::string& payloadJson);
    // Emits now, or to the first page that listens to `event` when none does yet.
    void emitWhenListened(const std::string& event, const nlohmann::json& payload);
    bool emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson);

    // Runs `work` on the GTK thread later.
    void post(std::function<void()> work);

    const ApplicationContext& context() const;
    // Ends the main loop; run() then answers `code`.
    void quit(int code = 0);
    // Ends the main loop for a new start: after the exit clean-up, run()
    // replaces the process with the program file found at start
    // (programPath()), with the same arguments.
    void restart();
    // The termination signal that ended the main loop, or 0.
    int endingSignal() const;

    // Creates the windows, runs the setup hook, loads the pages and runs the
    // GTK main loop until the last window closes, quit() or restart() is
    // called or a termination signal comes; then the exit clean-up.
    // Answers the exit status (1 when there is no display).
    int run(int argc, char** argv);

private:
    [[noreturn]] void startAgain();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenza::window
