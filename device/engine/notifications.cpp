/*
 * Turns a notice's kind and text into one line of JSON and hands it to the interface. The four
 * notify helpers fix the kind and go through pushNotification, which builds the whole document
 * before it emits anything, so a failed build sends nothing.
 */
#include "device/engine/notifications.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "device/base/shell_callbacks.hpp"
#include "device/logging/log.hpp"

namespace quenza {

const std::map<NotificationType, std::string>& NotificationTypeMap() {
    // Never destroyed: connections that the exit handler stops still use it
    // after the static objects made later than that handler are gone.
    static const auto& map = *new const std::map<NotificationType, std::string>{
        {NotificationType::Info, "info"},
        {NotificationType::Warning, "warning"},
        {NotificationType::Error, "error"},
        {NotificationType::Success, "success"}};
    return map;
}

std::string notificationTypeName(NotificationType type) {
    // A value outside the enum, such as 7, finds no entry and falls back to "info" instead of
    // throwing.
    const auto found = NotificationTypeMap().find(type);
    return found == NotificationTypeMap().end() ? "info" : found->second;
}

std::string notificationMessageJson(NotificationType type, const std::string& message) {
    using namespace std::chrono;
    // The steady clock's epoch is unspecified: subtract two stamps to get elapsed time, but don't
    // read one as a date.
    const auto milliseconds =
        static_cast<std::uint64_t>(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
    const nlohmann::json document{
        {"message", message}, {"timestampMs", milliseconds}, {"type", notificationTypeName(type)}};
    // The default error handler would throw on ill-formed UTF-8; -1 keeps the output on one line.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void pushNotification(NotificationType type, std::string message) {
    std::string json;
    try {
        json = notificationMessageJson(type, message);
    } catch (const std::exception& error) {
        log::info(std::string("Notification dropped: ") + error.what());
        return;
    }
    // The pointer is valid only until this function returns, when `json` is destroyed.
    emit_notifications(json.c_str());
}

void notifyInfo(std::string message) { pushNotification(NotificationType::Info, std::move(message)); }
void notifyWarning(std::string message) { pushNotification(NotificationType::Warning, std::move(message)); }
void notifyError(std::string message) { pushNotification(NotificationType::Error, std::move(message)); }
void notifySuccess(std::string message) { pushNotification(NotificationType::Success, std::move(message)); }

}  // namespace quenza
