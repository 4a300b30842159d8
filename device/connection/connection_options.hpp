#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quenza {

enum class ConnectionType : std::int32_t { RFCOMM = 0, BLE = 1 };

enum class SessionType : std::int32_t { Standard = 0, Metrics = 1 };

// The attach options; copied into the connection and never changed afterwards.
struct ConnectionOptions {
    bool enableLsl = false;
    bool enableInterpolation = true;
    bool enableDcOffset = false;
    bool savePacketLossForAttachment = false;
    bool savePacketLossPerRecording = false;
    std::string lslStreamName;
    std::string protocol;
    ConnectionType connectionType = ConnectionType::RFCOMM;
    SessionType sessionType = SessionType::Standard;
};

// Reads the known members; a member of another JSON type counts as absent and
// a value that is not an object gives every default.
ConnectionOptions connectionOptionsFromJson(const nlohmann::json& value);

// The attach options text: empty or exactly "{}" is refused silently; text
// that does not parse is refused with "Error parsing options JSON: " and the
// parser's message on standard error.
std::optional<ConnectionOptions> parseConnectionOptions(std::string_view text);

}  // namespace quenza
