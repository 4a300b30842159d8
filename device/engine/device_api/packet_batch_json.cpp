#include "device/engine/device_api/packet_batch_json.hpp"

#include <nlohmann/json.hpp>

#include "device/protocols/packet.hpp"

namespace quenza {

std::string packetBatchJson(const std::vector<std::shared_ptr<Packet>>& batch) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& packet : batch) {
        if (packet) {
            array.push_back(toJson(packet->toPacketData()));
        }
    }
    // Texts from a headset could hold invalid UTF-8; replace rather than drop the batch.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quenza
