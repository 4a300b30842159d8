#include "device/device_api/packet_batch_json.hpp"

#include "device/protocols/packet.hpp"

namespace quenza {

namespace {

// A little more than one KR28 packet takes (about 610 bytes), so a batch's
// text is allocated once.
constexpr std::size_t BYTES_PER_PACKET = 700;

}  // namespace

std::string packetBatchJson(const std::vector<std::shared_ptr<Packet>>& batch) {
    std::string text;
    text.reserve(2 + batch.size() * BYTES_PER_PACKET);
    text.push_back('[');
    bool first = true;
    for (const auto& packet : batch) {
        if (!packet) {
            continue;
        }
        if (!first) {
            text.push_back(',');
        }
        first = false;
        packet->writePacketDataJson(text);
    }
    text.push_back(']');
    return text;
}

}  // namespace quenza
