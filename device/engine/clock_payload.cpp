/*
 * Converts the clock to and from the six bytes exchanged with a headset. For sending, the current
 * local time text is parsed back into seconds and packed with a zone offset; for a reply, the same
 * layout is unpacked into readable text. Parsing and the offset both depend on the process time
 * zone through mktime, while formatting a reply uses only the offset it carries.
 */
#include "device/engine/clock_payload.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "device/base/time_texts.hpp"

namespace quenza {

double parseTimestampToDouble(const std::string& text) {
    std::tm broken{};
    // 19 characters is the length of "2025-03-04T10:11:12"; a shorter text stays short and fails
    // the parse below.
    const std::string head = text.substr(0, 19);
    const char* end = strptime(head.c_str(), "%Y-%m-%dT%H:%M:%S", &broken);
    if (end == nullptr || *end != '\0') {
        throw std::runtime_error("Failed to parse timestamp");
    }
    // Makes mktime read the fields as standard time all year, so a summer text comes out an hour
    // later than the true instant.
    broken.tm_isdst = 0;
    const std::time_t seconds = std::mktime(&broken);
    if (seconds == static_cast<std::time_t>(-1)) {
        throw std::runtime_error("Failed to convert to time_t");
    }
    double fraction = 0.0;
    // Needs at least one digit after the point, so a text ending in "." has a zero fraction.
    if (text.size() >= 21 && text[19] == '.') {
        // Takes the point and up to three digits: ".045" becomes "0.045".
        const std::string digits = "0" + text.substr(19, 4);
        try {
            fraction = std::stod(digits);
        } catch (const std::out_of_range&) {
            throw std::runtime_error("Milliseconds value out of range");
        } catch (const std::exception&) {
            throw std::runtime_error("Failed to parse milliseconds");
        }
    }
    return static_cast<double>(seconds) + fraction;
}

std::int16_t localTimezoneOffsetMinutes() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    utc.tm_isdst = 0;
    // Reading the UTC fields as local standard time leaves the standard offset.
    const std::time_t localSeconds = std::mktime(&local);
    const std::time_t utcAsLocal = std::mktime(&utc);
    // For Berlin in July, 12:00 local and 10:00 UTC read as standard time lie 60 minutes apart,
    // not 120.
    return static_cast<std::int16_t>((localSeconds - utcAsLocal) / 60);
}

Bytes buildUpdateClockPayload(std::int16_t offsetMinutes) {
    const auto seconds = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(parseTimestampToDouble(nowAsIsoString())) & 0xFFFFFFFF);
    const auto offset = static_cast<std::uint16_t>(offsetMinutes);
    return Bytes{static_cast<std::uint8_t>(seconds), static_cast<std::uint8_t>(seconds >> 8),
                 static_cast<std::uint8_t>(seconds >> 16), static_cast<std::uint8_t>(seconds >> 24),
                 static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8)};
}

std::string parseClockResponse(const Bytes& reply, std::size_t start) {
    // The size is tested first because size() - 6 would wrap around for a shorter reply; adding to
    // start instead could overflow.
    if (reply.size() < 6 || start > reply.size() - 6) {
        return "Invalid response: need 6 bytes starting at index " + std::to_string(start) + ", but only have " +
               std::to_string(reply.size()) + " bytes total";
    }
    const std::uint32_t seconds = static_cast<std::uint32_t>(reply[start]) |
                                  static_cast<std::uint32_t>(reply[start + 1]) << 8 |
                                  static_cast<std::uint32_t>(reply[start + 2]) << 16 |
                                  static_cast<std::uint32_t>(reply[start + 3]) << 24;
    // Passing through 16 bits restores the sign: 0xFFA6 becomes -90.
    const auto offset =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(reply[start + 4] | reply[start + 5] << 8));
    const std::time_t t = static_cast<std::time_t>(seconds) + 60 * static_cast<std::time_t>(offset);
    std::tm broken{};
    if (gmtime_r(&t, &broken) == nullptr) {
        return "Error converting timestamp";
    }
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken);
    // The sign is written separately, so that -30 gives "-0:30" although its hour part is zero.
    const int magnitude = offset < 0 ? -static_cast<int>(offset) : offset;
    std::string result = text;
    result += " (UTC";
    result += offset < 0 ? "-" : "+";
    result += std::to_string(magnitude / 60);
    if (magnitude % 60 != 0) {
        char minutes[8];
        std::snprintf(minutes, sizeof minutes, ":%02d", magnitude % 60);
        result += minutes;
    }
    result += ")";
    return result;
}

}  // namespace quenza
