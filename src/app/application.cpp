/*
 * Starts the application, runs the shell and takes everything down again in a fixed order. `run`
 * first settles the cases that end early, then registers plug-ins, commands and hooks, and hands
 * control to the shell. The setup hook fills `AppState` and starts two background threads, which
 * are joined once the shell returns. Commands and library callbacks reach the shell through
 * `ShellAppHandle`, which is detached before the shell is destroyed.
 */
#include "src/app/application.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>
#include <thread>

#include "config/app_identity.hpp"
#include "device/base/file_locations.hpp"
#include "src/app/command_line.hpp"
#include "src/app/commands.hpp"
#include "src/app/events.hpp"
#include "src/app/library_version.hpp"
#include "src/app/single_instance.hpp"
#include "src/app/text_conversion.hpp"
#include "src/app/window_and_updates.hpp"
#include "src/updater/automation_endpoint.hpp"
#include "src/updater/installed_trees.hpp"
#include "src/updater/updater.hpp"
#include "src/updater/updater_plugin.hpp"
#include "src/window/program_path.hpp"
#include "src/window/startup_timing.hpp"

// Declared outside the namespaces because the table is a global symbol; inside them it would name
// a different one.
extern const quenza::assets::AssetTableData quenza_ui_assets;

namespace quenza::app {
namespace {

// The application handle over the running shell. Library threads, command
// threads and the GTK thread call it; `mutex_` guards `shell_`, which is
// cleared when the shell stops so late library callbacks find nothing.
class ShellAppHandle : public AppHandle {
public:
    // Keeps a plain pointer, so `detach` must run before the shell is destroyed.
    ShellAppHandle(window::Shell& shell, bool automation) : shell_(&shell), automation_(automation) {}

    // The shared lock lets several threads emit at once and is held through the shell call, so
    // `detach` can't finish while one is under way. After it, events are dropped silently.
    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::shared_lock lock(mutex_);
        if (shell_) shell_->emit(event, payload);
    }
    void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
        std::shared_lock lock(mutex_);
        if (shell_) shell_->emitTo(label, event, payload);
    }
    void emitWhenListened(const std::string& event, const nlohmann::json& payload) override {
        std::shared_lock lock(mutex_);
        if (shell_) shell_->emitWhenListened(event, payload);
    }
    void emitTextTo(const std::string& label, const std::string& event, std::string_view payloadJson) override {
        std::shared_lock lock(mutex_);
        if (shell_) shell_->emitTextTo(label, event, payloadJson);
    }
    // The shared pointer keeps the window object alive after the lock is released. Null once
    // detached.
    std::shared_ptr<window::AppWindow> window(const std::string& label) override {
        std::shared_lock lock(mutex_);
        return shell_ ? shell_->window(label) : nullptr;
    }
    std::string appDataFolder() override { return locations::applicationDataFolder(); }
    // Nothing is returned when the shell is gone or no updater can be made. A check that throws
    // gives `ok` false with its text, and a check that finds no update gives `ok` true without a
    // version.
    std::optional<UpdateCheckOutcome> checkForUpdate() override {
        std::optional<updater::Updater> made;
        {
            std::shared_lock lock(mutex_);
            if (!shell_) return std::nullopt;
            // Only making the updater needs the shell. The check itself runs without the lock, so
            // a slow one doesn't make `detach` wait.
            made = updater::makeUpdater(shell_->context().config.plugins.value("updater", nlohmann::json()), automation_);
        }
        if (!made) return std::nullopt;
        UpdateCheckOutcome outcome;
        try {
            const auto update = made->check();
            outcome.ok = true;
            if (update) outcome.offeredVersion = update->version;
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        return outcome;
    }
    // The exclusive lock waits for calls already inside the shell; later ones see null.
    void detach() {
        std::unique_lock lock(mutex_);
        shell_ = nullptr;
    }

private:
    std::shared_mutex mutex_;
    window::Shell* shell_;
    const bool automation_;
};

// `_Exit` skips destructors and exit handlers, so a half-built application is not torn down. It
// need not write out buffered output either, hence the flush first.
[[noreturn]] void setupFailed(const std::string& text) {
    std::fprintf(stderr, "error while running the application: setup failed: %s\n", text.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

int run(int argc, char** argv) {
    window::startup::mark("main");
    if (const auto mismatch = deviceLibraryMismatch()) {
        std::fprintf(stderr, "%s\n", mismatch->c_str());
        return 1;
    }
    window::Shell::prepareProcess();
    // Parsed before the instance lock is taken, so `--version` answers even while another instance
    // runs.
    const ParsedCommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.exitStatus) return *commandLine.exitStatus;
    // Two instances on one HOME would overwrite each other's settings and devices.
    if (!takeInstanceLock()) {
        std::fprintf(stderr, "%s is already running\n", std::string(PRODUCT_NAME).c_str());
        return 0;
    }
    // Declared before the shell and so destroyed after it, since the registered commands and hooks
    // refer to it.
    AppState state;
    window::ShellOptions options;
    options.automation = commandLine.options.automation;
    auto assets = std::make_shared<assets::AssetSource>(quenza_ui_assets);
    window::Shell shell(window::buildApplicationContextOnOwnThread(assets), options);
    window::startup::mark("application context built");
    updater::registerUpdaterPlugin([&shell](const std::string& key, window::AsyncCommandHandler handler) {
        shell.registerPlugin(key, std::move(handler));
    }, [&shell, automation = options.automation] {
        // Makes an updater at each call, from the configuration the shell holds by then.
        return updater::makeUpdater(shell.context().config.plugins.value("updater", nlohmann::json()), automation);
    });
    registerCommands([&shell](const std::string& name, window::CommandHandler handler) {
        shell.registerCommand(name, std::move(handler));
    }, state);

    auto app = std::make_shared<ShellAppHandle>(shell, options.automation);
    // Both threads stay empty unless the setup hook gets far enough to start them, so each is
    // tested with `joinable` before the join. Destroying a thread that is still joinable would end
    // the process.
    std::thread startupCheck;
    std::thread settling;
    shell.setSetupHook([&](window::Shell&) {
        try {
            // The thread holds its own reference to the handle, so the handle lives as long as the
            // check runs.
            setUpApplication(state, app, [&] { startupCheck = std::thread([app] { runStartupUpdateCheck(*app); }); });
        } catch (const std::exception& error) {
            // Does not return, so a failed setup never reaches the clean-up of installed versions
            // below.
            setupFailed(error.what());
        }
        // Started: the version an update replaced is no longer needed to go back to.
        settling = std::thread([] { updater::settleInstalledTrees(window::programPath()); });
    });
    // `exitCleanup` is looked up when the hook runs, because setup fills it later than this line.
    // An exit before that has nothing to run.
    shell.setExitCleanup([&state] {
        if (state.exitCleanup) state.exitCleanup->run();
    });
    const int status = shell.run(argc, argv);
    if (startupCheck.joinable()) startupCheck.join();
    if (settling.joinable()) settling.join();
    // Deleting the device API (with the last handle, which the window's close
    // handler may hold) stops every connection, which may still raise events:
    // they must find the shell gone, not half destroyed.
    state.exitCleanup.reset();
    state.device.reset();
    state.logger.reset();
    app->detach();
    // Zero means no signal ended the shell, and the shell's status is returned.
    if (const int signal = shell.endingSignal()) {
        // Cleaned up: now end as the signal asked, so the parent sees it.
        std::fflush(nullptr);
        // With the default action restored, raising SIGTERM, for example, ends the process as
        // killed by that signal instead of with an exit status.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}

}  // namespace quenza::app
