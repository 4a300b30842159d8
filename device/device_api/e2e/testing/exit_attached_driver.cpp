// Attaches one simulated headset through the flat entry points in the shell's
// order (the device API first, then the logger) and returns from main with it
// still attached, as the application does when it exits without a detach. The
// library's exit handler then stops the connection; everything that closing
// logs through must still exist by then.
//
//   exit_attached_driver <device id> <options JSON>
//
// Lines for the caller start with "driver: "; status lines the library sends
// to the shell are printed as "driver: status <json>". Exit status 0 when the
// attach worked and the exit was clean.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "device/device_api/device_api_entry_points.hpp"
#include "device/base/shell_callbacks.hpp"
#include "device/logging/logger_api.hpp"

namespace {

void say(const std::string& line) {
    std::printf("driver: %s\n", line.c_str());
    std::fflush(stdout);
}

bool listedAsConnected(void* handle, const std::string& id) {
    char* text = nullptr;
    int length = 0;
    if (!device_api_get_devices(handle, &text, &length)) {
        return false;
    }
    const std::string json(text, static_cast<std::size_t>(length));
    std::free(text);
    // Compact JSON, "status" the last member of each record.
    const auto at = json.find("\"id\":\"" + id + "\"");
    return at != std::string::npos && json.find("\"status\":\"connected\"", at) != std::string::npos;
}

}  // namespace

extern "C" {
void emit_battery_level_update(const char*, float) {}
void emit_device_data(const char*, const char*) {}
void emit_device_status_update(const char*, const char* json) {
    std::printf("driver: status %s\n", json);
    std::fflush(stdout);
}
void emit_firmware_version_update(const char*, const char*) {}
void emit_notifications(const char*) {}
void emit_signal_quality_update(const char*, const char*) {}
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <device id> <options JSON>\n", argv[0]);
        return 2;
    }
    const std::string id = argv[1];
    void* api = device_api_new();
    if (logger_api_new() == nullptr || api == nullptr || !device_api_connect(api, id.c_str(), argv[2])) {
        say("attach failed");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listedAsConnected(api, id)) {
        if (std::chrono::steady_clock::now() > deadline) {
            say("never connected");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    say("returning from main while attached");
    return 0;
}
