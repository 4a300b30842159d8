#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/protocols/packet.hpp"

// Keyed packet data written straight into JSON text, byte for byte what
// nlohmann's compact dump (invalid UTF-8 replaced) writes for the same
// values, without building a JSON tree per packet.
namespace quenza {

// A quoted JSON string.
void appendJsonText(std::string& out, std::string_view text);
void appendJsonNumber(std::string& out, std::int32_t value);
// The float widened to double; null when it is not finite.
void appendJsonNumber(std::string& out, float value);

// One JSON object whose members the caller adds in ascending key order.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ~JsonObjectWriter() { out_.push_back('}'); }
    JsonObjectWriter(const JsonObjectWriter&) = delete;
    JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

    // The member's key and colon; the caller appends the value.
    std::string& key(std::string_view name);

private:
    std::string& out_;
    bool first_ = true;
};

// A member's key as an object writes it: quoted, escaped, then ":".
std::string jsonKey(std::string_view name);

// Any keyed data as one object, members sorted by key.
void appendPacketDataJson(std::string& out, const PacketData& data);

}  // namespace quenza
