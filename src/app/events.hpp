#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/app_handle.hpp"

// The library's callbacks become interface events: per-device events go to
// the window that attached the device, notifications to the whole application.
namespace quenza::app {

inline constexpr const char* EVENT_DEVICE_DATA = "device-data-update";
inline constexpr const char* EVENT_DEVICE_STATUS = "device-status-update";
inline constexpr const char* EVENT_SIGNAL_QUALITY = "signal-quality-update";
inline constexpr const char* EVENT_BATTERY_LEVEL = "battery-level-update";
inline constexpr const char* EVENT_FIRMWARE_VERSION = "firmware-version-update";
inline constexpr const char* EVENT_NOTIFICATIONS = "notifications";

// Fills the set-once application handle; a second call keeps the first value.
void setAppHandle(std::shared_ptr<AppHandle> app);
std::shared_ptr<AppHandle> appHandle();

// Records `windowLabel` as the receiver of the device's events, replacing an
// earlier entry; entries are never removed.
void recordDeviceWindow(const std::string& deviceId, const std::string& windowLabel);

// The current UTC time in RFC 3339 form with the offset +00:00.
std::string utcTimestamp();
// A battery level as JSON: the shortest decimal that reads back as the same
// float; null when it is not finite.
nlohmann::json batteryLevelJson(float level);

}  // namespace quenza::app
