#pragma once

// Callbacks that the host program defines and the device library calls to
// raise interface events. Texts are NUL-terminated UTF-8, valid only during
// the call; the host must not block in them.
extern "C" {
__attribute__((visibility("default"))) void emit_battery_level_update(const char* device_id, float battery_level);
__attribute__((visibility("default"))) void emit_device_data(const char* device_id, const char* json);
__attribute__((visibility("default"))) void emit_device_status_update(const char* device_id, const char* json);
__attribute__((visibility("default"))) void emit_firmware_version_update(const char* device_id, const char* version);
__attribute__((visibility("default"))) void emit_notifications(const char* json);
__attribute__((visibility("default"))) void emit_signal_quality_update(const char* device_id, const char* json);
}
