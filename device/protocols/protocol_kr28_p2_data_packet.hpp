#pragma once

#include <memory>

#include "device/protocols/kr28_eeg_processor.hpp"
#include "device/protocols/packet.hpp"

namespace quenza {

// The focus packet of a KR28 metrics session: one reassembled record.
class ProtocolKR28P2DataPacket final : public Packet {
public:
    static constexpr std::size_t FOCUS_OFFSET = 120;

    explicit ProtocolKR28P2DataPacket(const EegP2Data& data, TimePoint madeAt = now());

    std::string toCSV(const Connection& connection) const override;
    std::vector<float> toLSL() const override;
    PacketData toPacketData() const override;
    std::string getCSVHeaders(const Connection& connection) const override;
    std::vector<std::shared_ptr<Packet>> interpolate(const Packet& next, TimePoint t0, TimePoint t1) const override;

    // The float at offset 120; NaN and the infinities read as 0.
    float focus() const;

    EegP2Data data;
};

// A focus packet made now, its elapsed time by the recording-start rule of
// every other packet (it may set the connection's recording start).
std::shared_ptr<ProtocolKR28P2DataPacket> makeFocusPacket(const EegP2Data& data, Connection& connection,
                                                          TimePoint madeAt = now());

}  // namespace quenza
