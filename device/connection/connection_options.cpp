/*
 * Turns the attach options text into a ConnectionOptions, starting from the defaults and
 * overwriting only members found with the expected JSON type. parseConnectionOptions handles
 * refusal and parse errors, then hands the parsed value to connectionOptionsFromJson, which does
 * not reject unknown members or wrong types.
 */
#include "device/connection/connection_options.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

namespace quenza {

namespace {

void readBool(const nlohmann::json& object, const char* key, bool& field) {
    const auto member = object.find(key);
    // The type test comes first because get<bool>() throws on another type; a member given as 1 or
    // "true" leaves the default.
    if (member != object.end() && member->is_boolean()) {
        field = member->get<bool>();
    }
}

void readText(const nlohmann::json& object, const char* key, std::string& field) {
    const auto member = object.find(key);
    if (member != object.end() && member->is_string()) {
        field = member->get<std::string>();
    }
}

}  // namespace

ConnectionOptions connectionOptionsFromJson(const nlohmann::json& value) {
    ConnectionOptions options;
    if (!value.is_object()) {
        return options;
    }
    readBool(value, "enableLsl", options.enableLsl);
    readBool(value, "enableInterpolation", options.enableInterpolation);
    readBool(value, "enableDcOffset", options.enableDcOffset);
    readBool(value, "savePacketLossForAttachment", options.savePacketLossForAttachment);
    readBool(value, "savePacketLossPerRecording", options.savePacketLossPerRecording);
    readText(value, "lslStreamName", options.lslStreamName);
    readText(value, "protocol", options.protocol);
    std::string connectionType;
    readText(value, "connectionType", connectionType);
    // The match is exact and case-sensitive: "ble" selects BLE, while "BLE", an unknown word or an
    // absent member gives RFCOMM.
    options.connectionType = connectionType == "ble" ? ConnectionType::BLE : ConnectionType::RFCOMM;
    std::string sessionType;
    readText(value, "sessionType", sessionType);
    options.sessionType = sessionType == "metrics" ? SessionType::Metrics : SessionType::Standard;
    return options;
}

std::optional<ConnectionOptions> parseConnectionOptions(std::string_view text) {
    // Only the exact text "{}" is refused; "{ }" parses and yields the defaults, as does "[]".
    if (text.empty() || text == "{}") {
        return std::nullopt;
    }
    try {
        return connectionOptionsFromJson(nlohmann::json::parse(text));
    } catch (const nlohmann::json::parse_error& error) {
        std::cerr << "Error parsing options JSON: " << error.what() << std::endl;
        return std::nullopt;
    }
}

}  // namespace quenza
