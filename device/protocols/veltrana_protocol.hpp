#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/base/bytes.hpp"
#include "device/base/time_texts.hpp"
#include "device/protocols/model_traits.hpp"

namespace quenza {

class Connection;
class Packet;

// The unit of every protocol's EEG channels: KR28 packets carry converter
// counts scaled to microvolts, Tolvar and Pexa headsets send microvolts.
inline constexpr const char* EEG_CHANNEL_UNIT = "microvolts";

// One non-EEG channel of a Lab Streaming Layer sample.
struct LSLMetadataField {
    std::string label;
    std::string unit;
    std::string type;
};

// A packet cut from the front of the listener's pending bytes, and how many
// bytes it took; no packet when the front holds none.
struct FramedPacket {
    std::shared_ptr<Packet> packet;
    std::size_t size = 0;
};

// The frame layout, decoding and command replies of one headset model.
class VeltranaProtocol {
public:
    virtual ~VeltranaProtocol() = default;

    virtual std::uint8_t getDataSyncByte() const = 0;
    virtual std::uint8_t getCommandSyncByte() const = 0;
    virtual std::size_t getNonDataPacketCount() const = 0;
    virtual std::size_t getDataPacketCount() const = 0;
    virtual std::size_t getChannelCount() const = 0;
    virtual std::size_t getEEGChannelCount() const = 0;
    virtual std::vector<std::int32_t> getPrioritizedRFCOMMPorts() const = 0;
    virtual std::vector<LSLMetadataField> getLSLMetadata() const = 0;
    virtual std::size_t getPacketHeaderLength() const = 0;
    virtual std::uint8_t getCommandHeaderLength() const = 0;
    virtual double getSamplingRate() const { return 125.0; }
    virtual std::string name() const = 0;
    // Decodes one candidate frame. True with `out` set, or false with one log
    // line and `out` untouched; never throws. Writes only the connection's
    // recordingStartTime.
    virtual bool processPacket(const Bytes& frame, std::shared_ptr<Packet>& out, Connection& connection,
                               TimePoint arrivalTime) const = 0;
    virtual bool processCommandPacket(const Bytes& bytes, std::shared_ptr<Packet>& out) const = 0;
    // Size of the reply at the front: 0 = wait for more bytes, -1 = unknown.
    virtual std::int32_t getCommandPacketSize(const Bytes& bytes) const = 0;
    // Name of the reply, empty when it is not recognised.
    virtual std::string getCommandType(const Bytes& bytes) const = 0;

    // What the engine does differently for this model.
    virtual const ModelTraits& traits() const { return NO_MODEL_TRAITS; }
    // Whether the front of the listener's pending bytes is a command reply of
    // this model.
    virtual bool isCommandResponse(const std::deque<std::uint8_t>& /*pending*/) const { return false; }
    // The contact levels that a metrics session interleaves with the data,
    // when the front of `pending` holds a whole frame of them.
    virtual FramedPacket sensorQualityPacket(const std::deque<std::uint8_t>& /*pending*/,
                                             TimePoint /*receivedAt*/) const {
        return {};
    }
    // The packets made for the frames lost before the last decoded one, which
    // go to the streamers ahead of it; taken once.
    virtual std::vector<std::shared_ptr<Packet>> getAndClearInterpolatedPackets() const { return {}; }
    // A recording is about to start: the model's recording counters start
    // again. Called on the thread that starts the recording.
    virtual void resetCsvCounter() const {}
};

}  // namespace quenza
