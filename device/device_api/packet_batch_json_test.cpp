/*
 * Checks the direct JSON writer against a reference: packetBatchJson's text must equal, byte for
 * byte, what nlohmann dumps for the same packets. Small builders fill packets of several models
 * with values drawn from a seeded generator, and both routes then serialize the one batch. The
 * generator is passed by reference, so each packet depends on all the draws before it, and a fixed
 * seed repeats the same sequence.
 */
#include "device/device_api/packet_batch_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/protocols/offset_frame_packet.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"
#include "device/protocols/protocol_pexa.hpp"
#include "device/protocols/protocol_tolvar.hpp"

namespace quenza {
namespace {

// The batch as a JSON tree dumped by nlohmann, which the interface has always
// received.
std::string treeDump(const std::vector<std::shared_ptr<Packet>>& batch) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& packet : batch) {
        if (packet) {
            array.push_back(toJson(packet->toPacketData()));
        }
    }
    // An indent of -1 gives compact text, and the replace handler substitutes invalid UTF-8
    // instead of throwing. The dump writes NaN and infinities as null.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Any 32-bit pattern can come out, so about 1 in 256 is non-finite: 0x7F800000 is infinity,
// 0x7FC00000 a NaN.
float anyFloat(std::mt19937& random) { return std::bit_cast<float>(static_cast<std::uint32_t>(random())); }

std::shared_ptr<Packet> kr28(std::mt19937& random, bool quality) {
    auto packet = std::make_shared<ProtocolKR28DataPacket>();
    packet->timestamp = 1'700'000'000'000'000 + static_cast<std::int64_t>(random() % 100'000'000'000u);
    packet->elapsed = static_cast<std::int64_t>(random());
    packet->counter = static_cast<std::uint8_t>(random());
    packet->lslCumulativeCounter = static_cast<std::uint32_t>(random());
    packet->ref = anyFloat(random);
    for (auto& channel : packet->channels) {
        channel = anyFloat(random);
    }
    if (quality) {
        // Set after the draws, so both kinds of packet consume the same number of random values.
        packet->packetType = KR28_SENSOR_QUALITY_PACKET;
    }
    return packet;
}

std::shared_ptr<Packet> offsetFrame(std::mt19937& random, const OffsetFrameModel& model) {
    auto packet = std::make_shared<OffsetFramePacket>(model);
    packet->timestamp = 1'700'000'000'000'000 + static_cast<std::int64_t>(random() % 100'000'000'000u);
    packet->timestampOffset = static_cast<std::uint32_t>(random());
    packet->drl = anyFloat(random);
    for (auto& channel : packet->channels) {
        channel = anyFloat(random);
    }
    // Patterns from 0x80000000 up become negative, so the sign is covered too: 0xFFFFFFFF gives
    // -1.
    packet->gyroZ = static_cast<std::int32_t>(random());
    packet->extras[0] = anyFloat(random);
    return packet;
}

std::shared_ptr<Packet> focus(std::mt19937& random) {
    EegP2Data data{};
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    return std::make_shared<ProtocolKR28P2DataPacket>(data, 1'700'000'000'123'456);
}

TEST(PacketBatchJson, EveryModelGivesTheBytesOfTheJsonTreeDump) {
    std::mt19937 random(106);
    std::vector<std::shared_ptr<Packet>> batch;
    for (int i = 0; i < 600; ++i) {
        switch (i % 6) {
            case 0: batch.push_back(kr28(random, false)); break;
            case 1: batch.push_back(kr28(random, true)); break;
            case 2: batch.push_back(offsetFrame(random, tolvarModel())); break;
            case 3: batch.push_back(offsetFrame(random, pexaModel())); break;
            case 4: batch.push_back(focus(random)); break;
            // Null at 5, 11 and so on up to 599, so the batch also ends in one, where a separator
            // must not be left behind.
            default: batch.push_back(nullptr); break;
        }
    }
    EXPECT_EQ(packetBatchJson(batch), treeDump(batch));
}

TEST(PacketBatchJson, EmptyAndAllNullBatchesAreEmptyArrays) {
    EXPECT_EQ(packetBatchJson({}), "[]");
    EXPECT_EQ(packetBatchJson({nullptr, nullptr}), "[]");
    std::mt19937 random(1);
    const auto one = focus(random);
    EXPECT_EQ(packetBatchJson({nullptr, one, nullptr}), treeDump({one}));
}

}  // namespace
}  // namespace quenza
