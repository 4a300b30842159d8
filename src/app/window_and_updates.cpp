#include "src/app/window_and_updates.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "config/app_identity.hpp"

extern char** environ;

namespace quenza::app {
namespace {

const std::string STATUS_CONNECTED = "connected";
const std::string STATUS_RECORDING = "recording";
const std::string STATUS_DISCONNECTED = "disconnected";

void errorLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void outputLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The child's id, or -1 when the program cannot be started. Output is discarded.
pid_t startDiscardingOutput(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The exit status when the child ends within `grace` (128 for a signal);
// nothing while it still runs, and then GLib reaps it when it ends, so no
// thread waits for a program the user may keep open for hours.
std::optional<int> exitWithin(pid_t pid, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (ended < 0 && errno != EINTR) return 128;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return std::nullopt;
}

}  // namespace

void setup_window_close_handler(const std::shared_ptr<AppHandle>& app, std::shared_ptr<ExitCleanup> cleanup) {
    const auto main = app->window(std::string(MAIN_WINDOW_LABEL));
    if (!main) return;
    main->setCloseRequestedHandler([cleanup = std::move(cleanup)] { cleanup->run(); });
}

void handle_window_close(DeviceApiHandle& device) {
    errorLine("Window close requested, performing device cleanup...");
    for (const Device& entry : device.devices()) {
        // Every attached device is detached: a connection left "connecting"
        // or "failed" would still own a joinable thread at exit.
        if (entry.status == STATUS_DISCONNECTED) continue;
        errorLine("Cleaning up device: " + entry.name + " (status: " + entry.status + ")");
        if (entry.status == STATUS_RECORDING) {
            try {
                if (device.stop_recording(entry.id)) errorLine("Stopped recording for device: " + entry.name);
            } catch (const std::exception& error) {
                errorLine(std::string("Error stopping recording: ") + error.what());
            }
        }
        try {
            if (device.disconnect(entry.id)) errorLine("Successfully disconnected device: " + entry.name);
        } catch (const std::exception& error) {
            errorLine(std::string("Error disconnecting device: ") + error.what());
        }
    }
    errorLine("Device cleanup completed, allowing window to close");
}

nlohmann::json releaseInfo() {
    return {{"is_release_candidate", false}, {"release_type", "release"}, {"version", std::string(VERSION)}};
}

void setWindowTitleWithVersion(AppHandle& app) {
    const auto main = app.window(std::string(MAIN_WINDOW_LABEL));
    if (!main) return;
    std::string title = main->title();
    if (title.empty()) title = std::string(PRODUCT_NAME);
    const std::string suffix = " v" + std::string(VERSION);
    // The page calls this at every start of its frame; the suffix goes on once.
    if (title.ends_with(suffix)) return;
    main->setTitle(title + suffix);
}

void runStartupUpdateCheck(AppHandle& app) {
    outputLine("Starting automatic update check...");
    outputLine("Current version: " + std::string(VERSION));
    const auto outcome = app.checkForUpdate();
    if (!outcome) {
        errorLine("Failed to initialize updater");
        return;
    }
    outputLine("Updater initialized, checking for updates...");
    if (!outcome->ok) {
        errorLine("Error checking for updates: " + outcome->error);
        return;
    }
    outputLine("Update check completed - native dialog should appear if update found");
}

void runManualUpdateCheck(AppHandle& app) {
    outputLine("Manual update check triggered...");
    const auto outcome = app.checkForUpdate();
    if (!outcome) {
        errorLine("Failed to initialize updater for manual check");
        return;
    }
    outputLine("Updater initialized for manual check...");
    if (!outcome->ok) {
        // A failed check is no answer: saying "No updates available" would hide it.
        errorLine("Error checking for updates: " + outcome->error);
    } else if (outcome->offeredVersion) {
        outputLine("Update found: " + std::string(VERSION) + " -> " + *outcome->offeredVersion);
    } else {
        outputLine("No updates available");
    }
}

void openSettingsWith(const std::vector<std::vector<std::string>>& attempts, std::chrono::milliseconds grace) {
    bool lastStarted = false;
    for (const std::vector<std::string>& command : attempts) {
        const pid_t pid = startDiscardingOutput(command);
        lastStarted = pid > 0;
        if (!lastStarted) continue;
        const std::optional<int> status = exitWithin(pid, grace);
        if (!status || *status == 0) return;
    }
    // The last program ran and failed: it was tried, as far as we can tell.
    if (!lastStarted) throw std::runtime_error("Failed to open System Settings");
}

const std::vector<std::vector<std::string>>& bluetoothSettingsCommands() {
    // The Bluetooth page of the desktop's settings; failing that, the
    // settings application's first page.
    static const std::vector<std::vector<std::string>> commands = {
        {"gnome-control-center", "bluetooth"},
        {"xdg-open", "settings://"},
    };
    return commands;
}

}  // namespace quenza::app
