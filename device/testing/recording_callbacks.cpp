/*
 * Defines the C callbacks that the device code calls and turns each call into an entry of one
 * process-wide list. The emit functions go through the local record(), which makes null strings
 * empty, to the shared instance, which stamps the time and appends under its mutex. Tests read
 * copies of the list, so they can go through them while other threads still record.
 */
#include "device/testing/recording_callbacks.hpp"

#include "device/base/shell_callbacks.hpp"

namespace quenza::testing {

RecordedCallbacks& RecordedCallbacks::instance() {
    static RecordedCallbacks recorded;
    return recorded;
}

void RecordedCallbacks::record(CallbackCall call) {
    // Stamped before the lock is taken, so waiting for it does not shift the time; two threads
    // recording at once may therefore be listed slightly out of time order.
    call.at = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<CallbackCall> RecordedCallbacks::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<CallbackCall> RecordedCallbacks::callsNamed(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<CallbackCall> matching;
    for (const auto& call : calls_) {
        if (call.name == name) {
            matching.push_back(call);
        }
    }
    return matching;
}

void RecordedCallbacks::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace quenza::testing

namespace {

// Building a std::string from a null pointer is undefined, and emit_notifications passes no device
// id.
std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

void record(const char* name, const char* deviceId, const char* value, float number = 0.0f) {
    quenza::testing::RecordedCallbacks::instance().record({name, text(deviceId), text(value), number, {}});
}

}  // namespace

extern "C" {
void emit_battery_level_update(const char* device_id, float battery_level) {
    // The level is kept in number only; the entry's text stays empty.
    record("battery_level_update", device_id, nullptr, battery_level);
}
void emit_device_data(const char* device_id, const char* json) { record("device_data", device_id, json); }
void emit_device_status_update(const char* device_id, const char* json) {
    record("device_status_update", device_id, json);
}
void emit_firmware_version_update(const char* device_id, const char* version) {
    record("firmware_version_update", device_id, version);
}
void emit_notifications(const char* json) { record("notifications", nullptr, json); }
void emit_signal_quality_update(const char* device_id, const char* json) {
    record("signal_quality_update", device_id, json);
}
}
