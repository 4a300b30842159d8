// Drives the shared device library through its flat entry points, as the
// shell would, for a consumer in another process: attaches one device with
// the given options, says so on standard output, and detaches when told to
// ("detach" on standard input, or its end). The simulated headsets come from
// QUENZA_BLUETOOTH / QUENZA_SIM_CONFIG in the environment; the log goes where
// LOG_MODE and HOME say.
//
//   lsl_outlet_driver <device id> <options JSON>
//
// Lines for the caller start with "driver: "; everything else is the
// library's own output. Exit status 0 when the attach and the detach worked.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/device_api/device_api_entry_points.hpp"
#include "device/base/shell_callbacks.hpp"
#include "device/logging/logger_api.hpp"

namespace {

std::atomic<long> batches{0};

void say(const std::string& line) {
    std::printf("driver: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string statusOf(void* handle, const std::string& id) {
    char* text = nullptr;
    int length = 0;
    if (!device_api_get_devices(handle, &text, &length)) {
        return "";
    }
    const std::string json(text, static_cast<std::size_t>(length));
    std::free(text);
    // The list is compact JSON with "status" last in each record.
    const auto at = json.find("\"id\":\"" + id + "\"");
    if (at == std::string::npos) {
        return "";
    }
    const std::string key = "\"status\":\"";
    const auto from = json.find(key, at);
    const auto to = from == std::string::npos ? from : json.find('"', from + key.size());
    return to == std::string::npos ? "" : json.substr(from + key.size(), to - from - key.size());
}

// Waits up to `seconds` for a line on standard input; "" on its end or a time-out.
std::string readCommand(int seconds) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, seconds * 1000) <= 0) {
        return "";
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return "";
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    return line;
}

}  // namespace

extern "C" {
void emit_battery_level_update(const char*, float) {}
void emit_device_data(const char*, const char*) { ++batches; }
void emit_device_status_update(const char*, const char*) {}
void emit_firmware_version_update(const char*, const char*) {}
void emit_notifications(const char* json) { std::fprintf(stderr, "driver: notification %s\n", json); }
void emit_signal_quality_update(const char*, const char*) {}
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <device id> <options JSON>\n", argv[0]);
        return 2;
    }
    const std::string id = argv[1];
    // As the shell does: the device API first, then the logger.
    void* handle = device_api_new();
    void* logger = logger_api_new();
    if (handle == nullptr || logger == nullptr || !device_api_connect(handle, id.c_str(), argv[2])) {
        say("attach failed");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (statusOf(handle, id) != "connected") {
        if (std::chrono::steady_clock::now() > deadline) {
            say("never connected, status " + statusOf(handle, id));
            device_api_delete(handle);
            logger_api_delete(logger);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    say("connected");
    // Bounded: a caller that vanishes without closing the pipe still ends us.
    const std::string command = readCommand(120);
    say("detaching on " + (command.empty() ? std::string("end of input") : command) + " after " +
        std::to_string(batches.load()) + " batches");
    const bool detached = device_api_disconnect(handle, id.c_str());
    device_api_delete(handle);
    logger_api_delete(logger);
    say(detached ? "detached" : "detach failed");
    return detached ? 0 : 1;
}
