#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "device/base/time_texts.hpp"

namespace quenza {

class Connection;

using PacketValue = std::variant<std::int32_t, float, std::string>;
using PacketData = std::unordered_map<std::string, PacketValue>;

// One decoded (or interpolated) sample frame. Shared read-only once handed to
// the streamers, so renderings may run on several threads at once.
class Packet {
public:
    virtual ~Packet() = default;

    // One recording-file row without line end; never throws.
    virtual std::string toCSV(const Connection& connection) const = 0;
    // One Lab Streaming Layer sample; never throws (empty on failure).
    virtual std::vector<float> toLSL() const = 0;
    virtual PacketData toPacketData() const = 0;
    // Appends toPacketData() as one JSON object (members in key order, floats
    // widened to double, non-finite numbers null). Models on a hot path write
    // it without building the map.
    virtual void writePacketDataJson(std::string& out) const;
    virtual std::string getCSVHeaders(const Connection& connection) const = 0;
    // The packets lost between this packet and `next` (same kind); t0 and t1
    // are the two packets' times.
    virtual std::vector<std::shared_ptr<Packet>> interpolate(const Packet& next, TimePoint t0,
                                                             TimePoint t1) const = 0;
    // False for a packet whose counters are not its own (KR28 contact levels
    // carry zeros), which packet-loss accounting skips.
    virtual bool carriesOwnCounters() const { return true; }

    std::int64_t timestamp = 0;
    std::int64_t elapsed = 0;
    bool interpolated = false;
    // Whether the decoder saw the connection recording; unset when it did not
    // look. A packet decoded just before a recording started must not be
    // written into it even when it reaches the streamers after the start.
    std::optional<bool> decodedWhileRecording;
    // belongsToRecording's answer, kept from its first look at this packet;
    // only the thread that hands the packet to the streamers touches it.
    std::optional<bool> recordingMembership;
};

// Readers for interpolation: a missing key reads as the integer 0, another
// alternative than the one asked for throws std::bad_variant_access.
std::int32_t readInt(const PacketData& data, const std::string& key);
float readFloat(const PacketData& data, const std::string& key);

// One JSON object per map, members sorted by key; floats widened to double.
nlohmann::json toJson(const PacketData& data);

}  // namespace quenza
