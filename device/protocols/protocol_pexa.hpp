#pragma once

#include "device/protocols/offset_frame_packet.hpp"
#include "device/protocols/offset_frame_protocol.hpp"

namespace quenza {

// The twelve-channel sibling of Tolvar, without heart and microphone fields.
class ProtocolPexaDataPacket final : public OffsetFramePacket {
public:
    ProtocolPexaDataPacket();
};

class ProtocolPexa final : public OffsetFrameProtocol {
public:
    ProtocolPexa();

    // Every direct reply is sized from its first three bytes.
    std::int32_t getCommandPacketSize(const Bytes& bytes) const override;
};

const OffsetFrameModel& pexaModel();

}  // namespace quenza
