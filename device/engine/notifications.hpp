#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quenza {

enum class NotificationType : std::uint8_t { Info = 0, Warning = 1, Error = 2, Success = 3 };

// Name of a notification kind for the interface; "info" for unknown values.
const std::map<NotificationType, std::string>& NotificationTypeMap();
std::string notificationTypeName(NotificationType type);

// {"message":..,"timestampMs":<monotonic ms>,"type":..}; throws on invalid UTF-8.
std::string notificationMessageJson(NotificationType type, const std::string& message);

// Sends a notification to the interface through emit_notifications on the
// calling thread. A message that is not valid UTF-8 is logged and dropped.
void pushNotification(NotificationType type, std::string message);
void notifyInfo(std::string message);
void notifyWarning(std::string message);
void notifyError(std::string message);
void notifySuccess(std::string message);

}  // namespace quenza
