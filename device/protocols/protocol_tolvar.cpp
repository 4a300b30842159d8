/*
 * Describes one six-channel headset as a table of byte offsets and hands that table to the packet
 * and protocol constructors, leaving the rest to their shared bases. Coded by hand here is the
 * sizing of command replies, where 0 means wait for more bytes and -1 means the front is no known
 * reply.
 */
#include "device/protocols/protocol_tolvar.hpp"

#include "device/protocols/command_replies.hpp"
#include "device/protocols/protocol_names.hpp"

namespace quenza {

// The packet's rrInterval, contactMic1 and contactMic2 read extras by index 0, 1 and 2, so the
// entries below must keep this order.
const OffsetFrameModel& tolvarModel() {
    // Never destroyed: packets that the exit handler's closing connections
    // still render refer to it.
    static const auto& model = *new const OffsetFrameModel{
        .protocolName = PROTOCOL_TOLVAR,
        .modelName = "Tolvar",
        .traits = {.setUp = SetUpFamily::SharedChannel},
        .eegChannelCount = 6,
        .frameSize = 76,
        .refOffset = 26,
        .drlOffset = 30,
        .timestampOffsetOffset = 42,
        .motionOffset = 46,
        .eventMarkerOffset = 74,
        .extras =
            {
                {70, "RRInterval", "heartRate", {"rrInterval", "milliseconds", "HeartRate"}},
                {34, "ContactMic1", "contactMicrophoneCh1", {"contactMic1", "microvolts", "Audio"}},
                {38, "ContactMic2", "contactMicrophoneCh2", {"contactMic2", "microvolts", "Audio"}},
            },
        .lengthMessageShowsValues = true,
        .makePacket = []() -> std::shared_ptr<OffsetFramePacket> { return std::make_shared<ProtocolTolvarDataPacket>(); },
    };
    return model;
}

ProtocolTolvarDataPacket::ProtocolTolvarDataPacket() : OffsetFramePacket(tolvarModel()) {}

ProtocolTolvar::ProtocolTolvar() : OffsetFrameProtocol(tolvarModel()) {}

std::int32_t ProtocolTolvar::getCommandPacketSize(const Bytes& bytes) const {
    using namespace command_replies;
    if (bytes.size() < 3) {
        return 0;
    }
    // An unknown code with status OK is not rejected yet: it falls through, waits for five bytes
    // and then gets -1.
    if (bytes[0] == DIRECT_REPLY && bytes[2] == STATUS_OK) {
        if (const Reply* reply = findDirect(bytes[1]); reply != nullptr) {
            return reply->size;
        }
    }
    if (bytes.size() < 5) {
        return 0;
    }
    if (bytes[0] == VENDOR_REPLY) {
        // Index 3 is in range because of the five-byte check above.
        const Reply* reply = bytes[1] == VENDOR_PREFIX_1 && bytes[2] == VENDOR_PREFIX_2 ? findVendor(bytes[3]) : nullptr;
        return reply != nullptr ? reply->size : -1;
    }
    if (bytes[0] == DIRECT_REPLY) {
        return findDirect(bytes[1]) != nullptr && bytes[2] == STATUS_FAILED ? FAILED_DIRECT_REPLY_SIZE : -1;
    }
    return -1;
}

}  // namespace quenza
