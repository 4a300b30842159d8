/*
 * Builds the packet that carries a single number, the focus value, out of a record it keeps whole.
 * The row, the sample and the keyed map all read it through focus(), so a value that is not finite
 * becomes 0 in each. makeFocusPacket also fills in the elapsed time, which the constructor alone
 * does not.
 */
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"

#include "device/connection/connection.hpp"
#include "device/protocols/frame_bytes.hpp"
#include "device/protocols/packet_text.hpp"
#include "device/protocols/recording_start.hpp"

namespace quenza {

ProtocolKR28P2DataPacket::ProtocolKR28P2DataPacket(const EegP2Data& data, TimePoint madeAt) : data(data) {
    timestamp = madeAt;
}

// Reads the four bytes 120 to 123, so the record must be at least 124 bytes long.
float ProtocolKR28P2DataPacket::focus() const { return finiteOrZero(frame::readF32(data.data() + FOCUS_OFFSET)); }

std::string ProtocolKR28P2DataPacket::toCSV(const Connection&) const {
    try {
        // A finite focus never takes the "0.0" form, so 0 is written "0".
        return CsvRow(64).time(timestamp).duration(elapsed).real(focus()).take();
    } catch (...) {
        // One zero for the one column after time and elapsed time, as in the header.
        return fallbackRow(",0");
    }
}

std::vector<float> ProtocolKR28P2DataPacket::toLSL() const {
    try {
        return {focus()};
    } catch (...) {
        return {};
    }
}

PacketData ProtocolKR28P2DataPacket::toPacketData() const {
    return {
        {"packetType", std::string("p2")},
        {"bluetoothTimestamp", timestampToIsoLocalMs(timestamp)},
        {"epochTimestamp", durationToHHMMSSmmm(elapsed)},
        {"focus", focus()},
    };
}

std::string ProtocolKR28P2DataPacket::getCSVHeaders(const Connection&) const {
    return "BluetoothTimestamp,EpochTimestamp,Focus";
}

std::vector<std::shared_ptr<Packet>> ProtocolKR28P2DataPacket::interpolate(const Packet&, TimePoint,
                                                                           TimePoint) const {
    return {};
}

std::shared_ptr<ProtocolKR28P2DataPacket> makeFocusPacket(const EegP2Data& data, Connection& connection,
                                                          TimePoint madeAt) {
    auto packet = std::make_shared<ProtocolKR28P2DataPacket>(data, madeAt);
    applyRecordingStart(*packet, connection, connection.getStatus());
    return packet;
}

}  // namespace quenza
