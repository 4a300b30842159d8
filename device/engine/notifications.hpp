#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quenza {

enum class NotificationType : std::uint8_t { Info = 0, Warning = 1, Error = 2, Success = 3 };

// Name of a notification kind for the interface; "info" for unknown values.
const std::map<NotificationType, std::string>& NotificationTypeMap();
std::string notificationTypeName(NotificationType type);

// {"message":..,"timestampMs":<monotonic ms>,"type":..}. Bytes of the message
// that are not UTF-8 (a folder's name, a headset's text) each become U+FFFD,
// one per ill-formed sequence, so the notice still reaches the user.
std::string notificationMessageJson(NotificationType type, const std::string& message);

// Sends a notification to the interface through emit_notifications on the
// calling thread.
void pushNotification(NotificationType type, std::string message);
void notifyInfo(std::string message);
void notifyWarning(std::string message);
void notifyError(std::string message);
void notifySuccess(std::string message);

}  // namespace quenza
