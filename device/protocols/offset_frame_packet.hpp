#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/protocols/channel_names.hpp"
#include "device/protocols/offset_frame_model.hpp"
#include "device/protocols/packet.hpp"

namespace quenza {

// A decoded Tolvar or Pexa frame; its model says which channels and extra
// fields it has. Values stay raw.
class OffsetFramePacket : public Packet {
public:
    static constexpr std::size_t MAX_EXTRAS = 3;
    using MotionField = std::int32_t OffsetFramePacket::*;
    // accelX, accelY, accelZ, gyroX, gyroY, gyroZ in frame and rendering order.
    static const std::array<MotionField, 6> MOTION_FIELDS;

    explicit OffsetFramePacket(const OffsetFrameModel& model) : model(model) {}

    std::string toCSV(const Connection& connection) const override;
    std::vector<float> toLSL() const override;
    PacketData toPacketData() const override;
    std::string getCSVHeaders(const Connection& connection) const override;
    std::vector<std::shared_ptr<Packet>> interpolate(const Packet& next, TimePoint t0, TimePoint t1) const override;

    // Fills the fields from a frame whose length the caller checked.
    void readFrame(const std::uint8_t* frame);

    const OffsetFrameModel& model;
    std::uint32_t timestampOffset = 0;
    std::uint8_t eventMarker = 0;
    float ref = 0.0f;
    float drl = 0.0f;
    std::array<float, MAX_EEG_CHANNELS> channels{};
    std::int32_t accelX = 0;
    std::int32_t accelY = 0;
    std::int32_t accelZ = 0;
    std::int32_t gyroX = 0;
    std::int32_t gyroY = 0;
    std::int32_t gyroZ = 0;
    // The model's extra float fields, in the order of model.extras.
    std::array<float, MAX_EXTRAS> extras{};
    std::uint8_t checksum = 0;

private:
    std::string buildRow() const;
};

// The model's recording-file header and its stream channels after the EEG ones.
std::string offsetFrameHeader(const OffsetFrameModel& model);
std::vector<LSLMetadataField> offsetFrameStreamFields(const OffsetFrameModel& model);
// What the fall-back row writes after the time and the zero elapsed time.
std::string offsetFrameFallbackColumns(const OffsetFrameModel& model);

}  // namespace quenza
