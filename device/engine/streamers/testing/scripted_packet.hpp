/*
 * Provides a packet for tests that returns preset values instead of rendering real data. A test
 * fills the public fields, directly or through rowPacket and samplePacket, and the overrides hand
 * them back. The two throw flags make toCSV or toPacketData fail on demand, so callers' error
 * handling can be exercised.
 */
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/protocols/packet.hpp"

namespace quenza::testing {

// A packet whose renderings are given by the test.
class ScriptedPacket final : public Packet {
public:
    std::string toCSV(const Connection&) const override {
        // The hook runs before the throw check, so it takes effect even when the row is set to
        // fail.
        if (beforeCsv) {
            beforeCsv();
        }
        if (csvThrows) {
            throw std::runtime_error("row failed");
        }
        return row;
    }
    std::vector<float> toLSL() const override { return sample; }
    PacketData toPacketData() const override {
        if (dataThrows) {
            throw std::runtime_error("data failed");
        }
        return data;
    }
    std::string getCSVHeaders(const Connection&) const override { return header; }
    // An empty result means this packet never adds interpolated packets.
    std::vector<std::shared_ptr<Packet>> interpolate(const Packet&, TimePoint, TimePoint) const override { return {}; }

    std::string row;
    std::string header = "A,B";
    std::vector<float> sample;
    PacketData data;
    bool csvThrows = false;
    bool dataThrows = false;
    // Runs inside toCSV, on the writing thread.
    std::function<void()> beforeCsv;
};

inline std::shared_ptr<ScriptedPacket> rowPacket(std::string row, bool interpolated = false) {
    auto packet = std::make_shared<ScriptedPacket>();
    packet->row = std::move(row);
    packet->interpolated = interpolated;
    return packet;
}

inline std::shared_ptr<ScriptedPacket> samplePacket(std::vector<float> sample) {
    auto packet = std::make_shared<ScriptedPacket>();
    packet->sample = std::move(sample);
    return packet;
}

}  // namespace quenza::testing
