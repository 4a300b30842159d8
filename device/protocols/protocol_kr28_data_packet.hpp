#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/protocols/channel_names.hpp"
#include "device/protocols/dc_filter.hpp"
#include "device/protocols/packet.hpp"

namespace quenza {

inline constexpr std::size_t KR28_EEG_CHANNELS = 12;
// The listener's six-byte contact-level packet of metrics sessions.
inline constexpr const char* KR28_SENSOR_QUALITY_PACKET = "sensorQuality";

// The members of a KR28 packet's keyed data.
enum class Kr28Field {
    BluetoothTimestamp,
    EpochTimestamp,
    EventId,
    Counter,
    FeatureStatus,
    Checksum,
    LslCumulativeCounter,
    CsvCumulativeCounter,
    Ref,
    Drl,
    Channel,
    PacketType,  // only when the packet has one
};

struct Kr28KeyedField {
    std::string key;
    Kr28Field kind;
    std::size_t channel = 0;  // for Channel, from 0
    std::string jsonKey{};    // how the member begins in the object's JSON text
};

// The keyed data's members in ascending key order, the order its JSON lists
// them in; the one place their keys are named. The first is always present.
const std::vector<Kr28KeyedField>& kr28KeyedFields();

// One KR28 frame: EEG channels scaled to microvolts, Ref and DRL raw (all
// three filtered when the DC filter ran).
class ProtocolKR28DataPacket final : public Packet {
public:
    std::string toCSV(const Connection& connection) const override;
    std::vector<float> toLSL() const override;
    PacketData toPacketData() const override;
    void writePacketDataJson(std::string& out) const override;
    std::string getCSVHeaders(const Connection& connection) const override;
    // The frames lost between this packet and `next`, counted from the two
    // 8-bit counters; a repeated counter means none.
    std::vector<std::shared_ptr<Packet>> interpolate(const Packet& next, TimePoint t0, TimePoint t1) const override;
    bool carriesOwnCounters() const override { return packetType != KR28_SENSOR_QUALITY_PACKET; }

    void applyDCOffsetCorrection(DcFilter& filter);

    std::uint8_t eventId = 0;
    std::uint8_t counter = 0;
    float ref = 0.0f;
    float drl = 0.0f;
    std::array<float, KR28_EEG_CHANNELS> channels{};
    std::uint8_t featureStatus = 0;
    std::uint16_t checksum = 0;
    std::uint32_t lslCumulativeCounter = 0;
    std::uint32_t csvCumulativeCounter = 0;
    std::string packetType;

private:
    std::string buildRow(bool withLslColumn) const;
    std::int32_t integerField(const Kr28KeyedField& field) const;
    float realField(const Kr28KeyedField& field) const;
};

// What the fall-back row writes after the time and the zero elapsed time.
std::string kr28FallbackColumns(bool withLslColumn);

}  // namespace quenza
