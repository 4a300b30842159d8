#include "src/app/window_and_updates.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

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

// -1 when the program cannot be started, else its exit status.
int runAndWait(const std::vector<std::string>& command) {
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
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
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

void openSettingsWith(const std::vector<std::vector<std::string>>& attempts) {
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const int status = runAndWait(attempts[i]);
        if (status < 0) throw std::runtime_error("Failed to open System Settings");
        if (status == 0 || i + 1 == attempts.size()) return;
    }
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
