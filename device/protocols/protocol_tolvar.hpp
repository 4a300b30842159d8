#pragma once

#include "device/protocols/offset_frame_packet.hpp"
#include "device/protocols/offset_frame_protocol.hpp"

namespace quenza {

// The six-channel model with heart-rate and contact-microphone fields.
class ProtocolTolvarDataPacket final : public OffsetFramePacket {
public:
    ProtocolTolvarDataPacket();

    float rrInterval() const { return extras[0]; }
    float contactMic1() const { return extras[1]; }
    float contactMic2() const { return extras[2]; }
};

class ProtocolTolvar final : public OffsetFrameProtocol {
public:
    ProtocolTolvar();

    // Replies with status F1 are sized from three bytes, every other one
    // needs five before anything but "wait" is answered.
    std::int32_t getCommandPacketSize(const Bytes& bytes) const override;
};

const OffsetFrameModel& tolvarModel();

}  // namespace quenza
