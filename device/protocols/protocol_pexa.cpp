/*
 * Describes Pexa frames by offsets and sizes that the offset-frame base classes receive through
 * their constructors. Packet and protocol share one model object, whose makePacket creates the
 * packets. Only the sizing of command replies is coded here, from their leading bytes.
 */
#include "device/protocols/protocol_pexa.hpp"

#include "device/protocols/command_replies.hpp"
#include "device/protocols/protocol_names.hpp"

namespace quenza {

const OffsetFrameModel& pexaModel() {
    // Never destroyed: packets that the exit handler's closing connections
    // still render refer to it.
    static const auto& model = *new const OffsetFrameModel{
        .protocolName = PROTOCOL_PEXA,
        .modelName = "Pexa",
        .traits = {.setUp = SetUpFamily::SharedChannel},
        .eegChannelCount = 12,
        .frameSize = 88,
        .refOffset = 50,
        .drlOffset = 54,
        .timestampOffsetOffset = 58,
        .motionOffset = 62,
        .eventMarkerOffset = 86,
        .extras = {},
        .lengthMessageShowsValues = false,
        .makePacket = []() -> std::shared_ptr<OffsetFramePacket> { return std::make_shared<ProtocolPexaDataPacket>(); },
    };
    return model;
}

ProtocolPexaDataPacket::ProtocolPexaDataPacket() : OffsetFramePacket(pexaModel()) {}

ProtocolPexa::ProtocolPexa() : OffsetFrameProtocol(pexaModel()) {}

// Gives the reply's full size, 0 while too few bytes are there to tell, or -1 when they match no
// known reply.
std::int32_t ProtocolPexa::getCommandPacketSize(const Bytes& bytes) const {
    using namespace command_replies;
    if (bytes.size() < 3) {
        return 0;
    }
    if (bytes[0] == VENDOR_REPLY) {
        if (bytes[1] != VENDOR_PREFIX_1 || bytes[2] != VENDOR_PREFIX_2) {
            return -1;
        }
        // The fourth byte selects the vendor reply, so three matching bytes still give 0.
        if (bytes.size() == 3) {
            return 0;
        }
        const Reply* reply = findVendor(bytes[3]);
        return reply != nullptr ? reply->size : -1;
    }
    if (bytes[0] == DIRECT_REPLY) {
        const Reply* reply = findDirect(bytes[1]);
        if (reply == nullptr) {
            return -1;
        }
        if (bytes[2] == STATUS_OK) {
            return reply->size;
        }
        // A failed reply has one fixed size whatever the command; any other status gives -1.
        return bytes[2] == STATUS_FAILED ? FAILED_DIRECT_REPLY_SIZE : -1;
    }
    return -1;
}

}  // namespace quenza
