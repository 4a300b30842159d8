#pragma once

#include "device/logging/line_rate_limit.hpp"
#include "device/protocols/offset_frame_model.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

// Decoding and replies shared by the models whose frames carry a
// TimestampOffset. Any thread may call it; its only state is the rate limit
// of its frame-check lines, which guards itself.
class OffsetFrameProtocol : public VeltranaProtocol {
public:
    explicit OffsetFrameProtocol(const OffsetFrameModel& model) : model_(model) {}

    std::uint8_t getDataSyncByte() const override { return OFFSET_FRAME_SYNC_BYTE; }
    std::uint8_t getCommandSyncByte() const override { return 0xF6; }
    std::size_t getNonDataPacketCount() const override { return 2; }
    std::size_t getDataPacketCount() const override { return model_.frameSize - 2; }
    std::size_t getChannelCount() const override;
    std::size_t getEEGChannelCount() const override { return model_.eegChannelCount; }
    std::vector<std::int32_t> getPrioritizedRFCOMMPorts() const override { return {6, 5, 1}; }
    std::vector<LSLMetadataField> getLSLMetadata() const override;
    std::size_t getPacketHeaderLength() const override { return 2; }
    std::uint8_t getCommandHeaderLength() const override { return 3; }
    std::string name() const override { return model_.protocolName; }
    bool processPacket(const Bytes& frame, std::shared_ptr<Packet>& out, Connection& connection,
                       TimePoint arrivalTime) const override;
    bool processCommandPacket(const Bytes&, std::shared_ptr<Packet>&) const override { return false; }
    std::string getCommandType(const Bytes& bytes) const override;
    const ModelTraits& traits() const override { return model_.traits; }
    // A vendor reply (09 A0 03) or a direct one (F6 <command> F1).
    bool isCommandResponse(const std::deque<std::uint8_t>& pending) const override;

private:
    const OffsetFrameModel& model_;
    // Noise (a run of sync bytes) fails a check at every byte.
    mutable LineRateLimit checkLines_{"frame check failures"};
};

}  // namespace quenza
