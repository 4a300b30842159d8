#include "src/app/events.hpp"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "device/base/shell_callbacks.hpp"
#include "src/app/text_conversion.hpp"
#include "src/window/json_text_check.hpp"

namespace quenza::app {
namespace {

// The set-once handle: written once by the setup hook, read by callbacks on
// library threads; `appMutex` guards the pointer.
std::mutex appMutex;
std::shared_ptr<AppHandle> appCell;

// Device id -> label of the window that attached it. Library threads look up
// and emit under `mutex`, command threads insert; the device handle's lock
// may be held while this one is taken, never the reverse.
struct WindowRegistry {
    std::mutex mutex;
    std::map<std::string, std::string> windows;
};
std::mutex registryCreation;
std::unique_ptr<WindowRegistry> registryCell;

WindowRegistry* registry() {
    std::lock_guard lock(registryCreation);
    return registryCell.get();
}

std::string textOrEmpty(const char* text) {
    if (text == nullptr || !isValidUtf8(text)) return {};
    return text;
}

// Parses the library's JSON text; nothing when it does not parse. Text that is
// not UTF-8 stands for null.
std::optional<nlohmann::json> payloadOf(const char* json) {
    const std::string text = json != nullptr && isValidUtf8(json) ? std::string(json) : std::string("null");
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Calls `send(app, window label)` for the window that attached the device.
template <typename Send>
void sendToDeviceWindow(const std::string& deviceId, Send send) {
    WindowRegistry* windows = registry();
    if (windows == nullptr) return;
    const std::shared_ptr<AppHandle> app = appHandle();
    std::lock_guard lock(windows->mutex);
    const auto found = windows->windows.find(deviceId);
    if (found != windows->windows.end() && app) send(*app, found->second);
}

void emitForDevice(const std::string& deviceId, const char* event, const nlohmann::json& payload) {
    sendToDeviceWindow(deviceId, [&](AppHandle& app, const std::string& label) { app.emitTo(label, event, payload); });
}

// The shell's own payload records keep their fields' order on the way to the
// page, which `nlohmann::json` would sort.
void emitRecordForDevice(const std::string& deviceId, const char* event, const nlohmann::ordered_json& payload) {
    const std::string text = payload.dump();
    sendToDeviceWindow(deviceId, [&](AppHandle& app, const std::string& label) { app.emitTextTo(label, event, text); });
}

// A batch is a JSON array of packets; the page reads its packets by key, so
// the library's text can reach it as it stands. The check takes the text's
// UTF-8 with it: what it passes is valid UTF-8 throughout.
bool isBatchText(const char* json) {
    if (json == nullptr) return false;
    const std::string_view text(json);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '[') return false;
    return window::isJsonText(text);
}

void emitJsonForDevice(const char* deviceId, const char* json, const char* event) {
    const std::string id = textOrEmpty(deviceId);
    const auto payload = payloadOf(json);
    if (payload) emitForDevice(id, event, *payload);
}

}  // namespace

void setAppHandle(std::shared_ptr<AppHandle> app) {
    std::lock_guard lock(appMutex);
    if (!appCell) appCell = std::move(app);
}

std::shared_ptr<AppHandle> appHandle() {
    std::lock_guard lock(appMutex);
    return appCell;
}

void recordDeviceWindow(const std::string& deviceId, const std::string& windowLabel) {
    WindowRegistry* windows = nullptr;
    {
        std::lock_guard lock(registryCreation);
        if (!registryCell) registryCell = std::make_unique<WindowRegistry>();
        windows = registryCell.get();
    }
    std::lock_guard lock(windows->mutex);
    windows->windows[deviceId] = windowLabel;
}

std::string utcTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char whole[32];
    std::strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string text = whole;
    const long nanos = now.tv_nsec;
    char fraction[24] = "";
    if (nanos % 1000000 == 0 && nanos != 0) {
        std::snprintf(fraction, sizeof fraction, ".%03ld", nanos / 1000000);
    } else if (nanos % 1000 == 0 && nanos != 0) {
        std::snprintf(fraction, sizeof fraction, ".%06ld", nanos / 1000);
    } else if (nanos != 0) {
        std::snprintf(fraction, sizeof fraction, ".%09ld", nanos);
    }
    return text + fraction + "+00:00";
}

nlohmann::json batteryLevelJson(float level) {
    if (!std::isfinite(level)) return nullptr;
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, level);
    return std::strtod(std::string(text, result.ptr).c_str(), nullptr);
}

}  // namespace quenza::app

using quenza::app::emitJsonForDevice;

extern "C" {

void emit_battery_level_update(const char* device_id, float battery_level) {
    const std::string id = quenza::app::textOrEmpty(device_id);
    const nlohmann::ordered_json payload = {{"device_id", id},
                                            {"battery_level", quenza::app::batteryLevelJson(battery_level)},
                                            {"timestamp", quenza::app::utcTimestamp()}};
    quenza::app::emitRecordForDevice(id, quenza::app::EVENT_BATTERY_LEVEL, payload);
}

void emit_device_data(const char* device_id, const char* json) {
    // Batches are most of the traffic and the library waits for this call:
    // they are checked and handed on, never built into a tree and written
    // again. Anything else (command replies) takes the general path.
    if (!quenza::app::isBatchText(json)) {
        emitJsonForDevice(device_id, json, quenza::app::EVENT_DEVICE_DATA);
        return;
    }
    const std::string id = quenza::app::textOrEmpty(device_id);
    quenza::app::sendToDeviceWindow(id, [json](quenza::app::AppHandle& app, const std::string& label) {
        app.emitTextTo(label, quenza::app::EVENT_DEVICE_DATA, json);
    });
}

void emit_device_status_update(const char* device_id, const char* json) {
    emitJsonForDevice(device_id, json, quenza::app::EVENT_DEVICE_STATUS);
}

void emit_firmware_version_update(const char* device_id, const char* version) {
    const std::string id = quenza::app::textOrEmpty(device_id);
    const nlohmann::ordered_json payload = {{"device_id", id},
                                            {"firmware_version", quenza::app::textOrEmpty(version)}};
    quenza::app::emitRecordForDevice(id, quenza::app::EVENT_FIRMWARE_VERSION, payload);
}

void emit_notifications(const char* json) {
    const auto payload = quenza::app::payloadOf(json);
    const auto app = quenza::app::appHandle();
    if (payload && app) app->emit(quenza::app::EVENT_NOTIFICATIONS, *payload);
}

void emit_signal_quality_update(const char* device_id, const char* json) {
    emitJsonForDevice(device_id, json, quenza::app::EVENT_SIGNAL_QUALITY);
}

}
