/*
 * Turns received bytes into packets for the offset-frame models and recognises their command
 * replies. processPacket checks size, sync byte, length byte and checksum in that order, then has
 * the model make a packet, fills it from the frame and applies the connection's recording state to
 * it. Channel count and stream metadata come from the same field list, so they cannot drift apart.
 */
#include "device/protocols/offset_frame_protocol.hpp"

#include <exception>
#include <string>

#include "device/connection/connection.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/command_replies.hpp"
#include "device/protocols/frame_bytes.hpp"
#include "device/protocols/offset_frame_packet.hpp"
#include "device/protocols/pending_bytes.hpp"
#include "device/protocols/recording_start.hpp"

namespace quenza {

// Tolvar's 6 channels and 13 fields give 19, Pexa's 12 and 10 give 22. This must equal the length
// of a toLSL sample.
std::size_t OffsetFrameProtocol::getChannelCount() const {
    return model_.eegChannelCount + offsetFrameStreamFields(model_).size();
}

std::vector<LSLMetadataField> OffsetFrameProtocol::getLSLMetadata() const { return offsetFrameStreamFields(model_); }

bool OffsetFrameProtocol::processPacket(const Bytes& frame, std::shared_ptr<Packet>& out, Connection& connection,
                                        TimePoint arrivalTime) const {
    // Must come first, since the later checks index the frame up to its last byte.
    if (frame.size() != model_.frameSize) {
        checkLines_.info("Invalid packet size");
        return false;
    }
    if (frame[0] != OFFSET_FRAME_SYNC_BYTE) {
        checkLines_.info("Invalid sync byte.");
        return false;
    }
    if (frame[1] != model_.dataLength()) {
        if (model_.lengthMessageShowsValues) {
            // The figures after "0x" are decimal too; readers of the log expect this text.
            const std::string expected = std::to_string(model_.dataLength());
            const std::string got = std::to_string(frame[1]);
            checkLines_.info("Invalid data length byte. Expected: " + expected + " (0x" + expected + "), Got: " + got +
                      " (0x" + got + ")");
        } else {
            checkLines_.info("Invalid data length byte.");
        }
        return false;
    }
    // Covers byte 1 to the last but one, 74 of Tolvar's 76 bytes. The sum and the checksum must
    // add up to 0 modulo 256.
    const std::size_t summed = model_.checksumOffset() - 1;
    if (static_cast<std::uint8_t>(frame::byteSum(frame.data() + 1, summed) + frame[model_.checksumOffset()]) != 0) {
        checkLines_.info("Checksum mismatch");
        return false;
    }
    try {
        auto packet = model_.makePacket();
        // The timestamp goes in before applyRecordingStart, because the elapsed time is worked out
        // from it.
        packet->timestamp = arrivalTime;
        packet->readFrame(frame.data());
        applyRecordingStart(*packet, connection, connection.getStatus());
        // Assigned last, so a frame that fails leaves the caller's pointer as it was.
        out = std::move(packet);
        return true;
    } catch (const std::exception& error) {
        checkLines_.info(std::string("Exception parsing packet: ") + error.what());
        return false;
    }
}

std::string OffsetFrameProtocol::getCommandType(const Bytes& bytes) const {
    return command_replies::commandType(bytes, model_.modelName);
}

bool OffsetFrameProtocol::isCommandResponse(const std::deque<std::uint8_t>& pending) const {
    using namespace command_replies;
    if (beginsWith(pending, {VENDOR_REPLY, VENDOR_PREFIX_1, VENDOR_PREFIX_2})) {
        log::trace("Found GAIA vendor command response");
        return true;
    }
    // The middle byte is the command and is not checked here.
    if (pending.size() >= 3 && pending[0] == DIRECT_REPLY && pending[2] == STATUS_OK) {
        log::trace("Found ESP32 direct command response format");
        return true;
    }
    return false;
}

}  // namespace quenza
