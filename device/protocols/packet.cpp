/*
 * Works on a packet's fields as a map from name to integer, float or text: typed lookups that fall
 * back to zero, and a JSON object filled by visiting each value. The default JSON writer asks the
 * concrete packet for that map and passes it on to be written as text.
 */
#include "device/protocols/packet.hpp"

#include <nlohmann/json.hpp>

#include "device/protocols/keyed_json.hpp"

namespace quenza {

void Packet::writePacketDataJson(std::string& out) const { appendPacketDataJson(out, toPacketData()); }

std::int32_t readInt(const PacketData& data, const std::string& key) {
    const auto entry = data.find(key);
    return entry == data.end() ? 0 : std::get<std::int32_t>(entry->second);
}

float readFloat(const PacketData& data, const std::string& key) {
    const auto entry = data.find(key);
    return entry == data.end() ? 0.0f : std::get<float>(entry->second);
}

nlohmann::json toJson(const PacketData& data) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& entry : data) {
        const std::string& key = entry.first;
        std::visit(
            [&object, &key](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                // held is a const reference, so without the decay above this test would not match
                // float.
                if constexpr (std::is_same_v<Held, float>) {
                    object[key] = static_cast<double>(held);
                } else {
                    object[key] = held;
                }
            },
            entry.second);
    }
    return object;
}

}  // namespace quenza
