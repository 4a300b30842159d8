#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/protocols/dc_filter.hpp"
#include "device/protocols/model_traits.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/protocols/signal_quality.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

// Two RFCOMM channels, and metric mode when attached over Bluetooth Low Energy.
inline constexpr ModelTraits KR28_TRAITS{
    .setUp = SetUpFamily::CommandChannel,
    .metricModeOverBle = true,
};

// The KR28 decoder of one attached headset: checks, counters, the 500 Hz
// timeline, signal quality and the DC filter.
// Threads: the connection thread calls everything except resetCsvCounter,
// which the thread starting a recording calls; `csvMutex_` guards
// lastCsvPacket_, everything else belongs to the connection thread.
class ProtocolKR28 final : public VeltranaProtocol {
public:
    using Clock = std::function<TimePoint()>;
    using GapClock = std::function<std::chrono::steady_clock::time_point()>;
    // Scale from converter counts to microvolts.
    static constexpr float CHANNEL_SCALE = 0.023842f;

    // `clock` paces the quality updates (processing time, not packet time);
    // `gapClock` times the silences between frames, immune to clock steps.
    explicit ProtocolKR28(Clock clock = now, GapClock gapClock = std::chrono::steady_clock::now);

    std::uint8_t getDataSyncByte() const override { return 0xAA; }
    std::uint8_t getCommandSyncByte() const override { return 0xF6; }
    std::size_t getNonDataPacketCount() const override { return 3; }
    std::size_t getDataPacketCount() const override { return 60; }
    std::size_t getChannelCount() const override { return 16; }
    std::size_t getEEGChannelCount() const override { return KR28_EEG_CHANNELS; }
    std::vector<std::int32_t> getPrioritizedRFCOMMPorts() const override { return {25}; }
    std::vector<LSLMetadataField> getLSLMetadata() const override;
    std::size_t getPacketHeaderLength() const override { return 3; }
    std::uint8_t getCommandHeaderLength() const override { return 0; }
    double getSamplingRate() const override { return 500.0; }
    std::string name() const override;
    bool processPacket(const Bytes& frame, std::shared_ptr<Packet>& out, Connection& connection,
                       TimePoint arrivalTime) const override;
    bool processCommandPacket(const Bytes&, std::shared_ptr<Packet>&) const override { return false; }
    std::int32_t getCommandPacketSize(const Bytes&) const override { return 0; }
    std::string getCommandType(const Bytes& bytes) const override;
    const ModelTraits& traits() const override { return KR28_TRAITS; }
    // Replies that reach the data stream are recognised but never cut out:
    // their size is 0 (they reach their senders through the transport).
    bool isCommandResponse(const std::deque<std::uint8_t>& pending) const override;
    // 09 9A 03 E1 <left> <right>.
    FramedPacket sensorQualityPacket(const std::deque<std::uint8_t>& pending, TimePoint receivedAt) const override;

    // The packets made for the frames lost before the last decoded one.
    std::vector<std::shared_ptr<Packet>> getAndClearInterpolatedPackets() const override;
    // The next recording counts its frames from 0.
    void resetCsvCounter() const override;

private:
    bool checkFrame(const Bytes& frame) const;
    std::shared_ptr<ProtocolKR28DataPacket> decode(const Bytes& frame, Connection& connection,
                                                   TimePoint arrivalTime) const;
    void updateSignalQuality(const ProtocolKR28DataPacket& packet, const Connection& connection) const;
    void reportLongGap(std::chrono::steady_clock::duration gap) const;
    void updateCsvCounter(const std::shared_ptr<ProtocolKR28DataPacket>& packet, const std::string& status) const;
    void followLastPacket(ProtocolKR28DataPacket& packet, Connection& connection, const std::string& status,
                          std::uint32_t stepsFromLast) const;

    Clock clock_;
    GapClock gapClock_;
    mutable std::shared_ptr<ProtocolKR28DataPacket> lastPacket;
    mutable std::chrono::steady_clock::time_point lastDecodedAt{};
    mutable std::mutex csvMutex_;
    mutable std::shared_ptr<ProtocolKR28DataPacket> lastCsvPacket;
    mutable SignalQualityWindow qualityWindow;
    mutable TimePoint lastQualityUpdate = 0;
    mutable SignalQualityUpdate lastQuality;
    mutable DcFilter dcFilter;
    mutable std::vector<std::shared_ptr<Packet>> interpolatedPackets;
};

}  // namespace quenza
