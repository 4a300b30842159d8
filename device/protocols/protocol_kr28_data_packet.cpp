/*
 * Turns one decoded KR28 frame into its output forms (CSV row, float sample, keyed map and the
 * map's JSON text) and makes the packets that fill a gap between two frames. The map and the JSON
 * text walk the same field table and fetch their numbers through integerField and realField, so
 * the two agree on members and values. interpolate reads the later frame back through its keyed
 * map, so the keys it looks up must match that table. The DC correction overwrites the samples in
 * place, so any form written after it carries filtered values.
 */
#include "device/protocols/protocol_kr28_data_packet.hpp"

#include <algorithm>

#include "device/connection/connection.hpp"
#include "device/protocols/interpolation_math.hpp"
#include "device/protocols/keyed_json.hpp"
#include "device/protocols/packet_text.hpp"

namespace quenza {

const std::vector<Kr28KeyedField>& kr28KeyedFields() {
    // Never destroyed: connections that the exit handler stops still use it
    // after the static objects made later than that handler are gone.
    static const auto& fields = *new const std::vector<Kr28KeyedField>([] {
        // The order of this list does not matter, because the table is sorted below before any
        // separator is fixed. A kind added here also needs a branch in both switches and in the
        // getter that serves it.
        std::vector<Kr28KeyedField> made{
            {"bluetoothTimestamp", Kr28Field::BluetoothTimestamp},
            {"epochTimestamp", Kr28Field::EpochTimestamp},
            {"eventId", Kr28Field::EventId},
            {"counter", Kr28Field::Counter},
            {"featureStatus", Kr28Field::FeatureStatus},
            {"checksum", Kr28Field::Checksum},
            {"lslCumulativeCounter", Kr28Field::LslCumulativeCounter},
            {"csvCumulativeCounter", Kr28Field::CsvCumulativeCounter},
            {"ref", Kr28Field::Ref},
            {"drl", Kr28Field::Drl},
            {"packetType", Kr28Field::PacketType},
        };
        // Keys count channels from 1 while the stored index counts from 0: j = 0 makes "ch1RawEEG"
        // with channel 0.
        for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
            made.push_back({channelKey(j + 1), Kr28Field::Channel, j});
        }
        // Plain character order puts "ch10RawEEG" before "ch1RawEEG", since '0' sorts before 'R'.
        // The sort must come before the JSON keys are built, because the comma depends on a
        // member's final position.
        std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        // The first member, the time, is always there, so every later one
        // carries the separator.
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i].jsonKey = (i == 0 ? "" : ",") + jsonKey(made[i].key);
        }
        return made;
    }());
    return fields;
}

// The column count has to match getCSVHeaders once the time and elapsed columns are added: 2
// counters and 14 reals make 18 columns, or 19 with the LSL counter.
std::string kr28FallbackColumns(bool withLslColumn) {
    // The counters and the hardware counter are "0", Ref, DRL and the twelve channels "0.0".
    std::string zeros = withLslColumn ? ",0,0,0" : ",0,0";
    for (std::size_t i = 0; i < 2 + KR28_EEG_CHANNELS; ++i) {
        zeros += ",0.0";
    }
    return zeros;
}

// The order of the calls is the column order of getCSVHeaders, with the recording counter ahead of
// the LSL counter; change both together.
std::string ProtocolKR28DataPacket::buildRow(bool withLslColumn) const {
    CsvRow row;
    row.time(timestamp).duration(elapsed).unsignedNumber(csvCumulativeCounter);
    if (withLslColumn) {
        row.unsignedNumber(lslCumulativeCounter);
    }
    row.number(counter).real(ref).real(drl);
    for (const float channel : channels) {
        row.real(channel);
    }
    return row.take();
}

std::string ProtocolKR28DataPacket::toCSV(const Connection& connection) const {
    // The header reads the same option, so rows line up with it only while the option keeps its
    // value.
    const bool withLslColumn = connection.options.enableLsl;
    try {
        return buildRow(withLslColumn);
    } catch (...) {
        // A row that cannot be built is replaced by one of zeros with the same number of columns,
        // so the file keeps its shape.
        return fallbackRow(kr28FallbackColumns(withLslColumn));
    }
}

std::vector<float> ProtocolKR28DataPacket::toLSL() const {
    if (packetType == KR28_SENSOR_QUALITY_PACKET) {
        return {};
    }
    try {
        std::vector<float> sample;
        // Twelve channels, then Ref, DRL and the two counters: 16 values, the channel count
        // ProtocolKR28 declares. A reader finds the counters at indexes 14 and 15.
        sample.reserve(KR28_EEG_CHANNELS + 4);
        for (const float channel : channels) {
            sample.push_back(finiteOrZero(channel));
        }
        sample.push_back(finiteOrZero(ref));
        sample.push_back(finiteOrZero(drl));
        sample.push_back(static_cast<float>(lslCumulativeCounter));
        sample.push_back(static_cast<float>(csvCumulativeCounter));
        return sample;
    } catch (...) {
        return {};
    }
}

// The table has 23 entries, and an empty packetType is left out, so an ordinary data packet yields
// 22 members.
PacketData ProtocolKR28DataPacket::toPacketData() const {
    PacketData data;
    data.reserve(kr28KeyedFields().size());
    for (const auto& field : kr28KeyedFields()) {
        switch (field.kind) {
            case Kr28Field::BluetoothTimestamp:
                data.emplace(field.key, timestampToIsoLocalMs(timestamp));
                break;
            case Kr28Field::EpochTimestamp:
                data.emplace(field.key, durationToHHMMSSmmm(elapsed));
                break;
            case Kr28Field::PacketType:
                if (!packetType.empty()) {
                    data.emplace(field.key, packetType);
                }
                break;
            case Kr28Field::Ref:
            case Kr28Field::Drl:
            case Kr28Field::Channel:
                data.emplace(field.key, realField(field));
                break;
            // The six integer kinds end up here. A new kind without its own case would too, and
            // integerField would give 0 for it.
            default:
                data.emplace(field.key, integerField(field));
                break;
        }
    }
    return data;
}

// Writes the text that dumping toPacketData would give, without building the map. The two switches
// must therefore change together.
void ProtocolKR28DataPacket::writePacketDataJson(std::string& out) const {
    out.push_back('{');
    for (const auto& field : kr28KeyedFields()) {
        switch (field.kind) {
            case Kr28Field::BluetoothTimestamp:
                // Digits and separators only: nothing to escape.
                out.append(field.jsonKey).push_back('"');
                appendIsoLocalMs(out, timestamp);
                out.push_back('"');
                break;
            case Kr28Field::EpochTimestamp:
                out.append(field.jsonKey).push_back('"');
                appendDuration(out, elapsed);
                out.push_back('"');
                break;
            case Kr28Field::PacketType:
                // Leaving the member out strands no comma, because each separator belongs to the
                // jsonKey of the member that follows it.
                if (!packetType.empty()) {
                    appendJsonText(out.append(field.jsonKey), packetType);
                }
                break;
            case Kr28Field::Ref:
            case Kr28Field::Drl:
            case Kr28Field::Channel:
                appendJsonNumber(out.append(field.jsonKey), realField(field));
                break;
            default:
                appendJsonNumber(out.append(field.jsonKey), integerField(field));
                break;
        }
    }
    out.push_back('}');
}

std::int32_t ProtocolKR28DataPacket::integerField(const Kr28KeyedField& field) const {
    switch (field.kind) {
        case Kr28Field::EventId:
            return eventId;
        case Kr28Field::Counter:
            return counter;
        case Kr28Field::FeatureStatus:
            return featureStatus;
        case Kr28Field::Checksum:
            return checksum;
        case Kr28Field::LslCumulativeCounter:
            // The keyed data holds signed 32-bit integers, so a counter of 4294967295 appears as
            // -1. interpolate casts it back and gets the original value.
            return static_cast<std::int32_t>(lslCumulativeCounter);
        case Kr28Field::CsvCumulativeCounter:
            return static_cast<std::int32_t>(csvCumulativeCounter);
        default:
            return 0;
    }
}

float ProtocolKR28DataPacket::realField(const Kr28KeyedField& field) const {
    switch (field.kind) {
        case Kr28Field::Ref:
            return finiteOrZero(ref);
        case Kr28Field::Drl:
            return finiteOrZero(drl);
        case Kr28Field::Channel:
            return finiteOrZero(channels[field.channel]);
        default:
            return 0.0f;
    }
}

std::string ProtocolKR28DataPacket::getCSVHeaders(const Connection& connection) const {
    std::string header = "BluetoothTimestamp,EpochTimestamp,CSVCumulativeCounter,";
    if (connection.options.enableLsl) {
        header += "LSLCumulativeCounter,";
    }
    header += "HWCounter,Ref,DRL";
    for (std::size_t n = 1; n <= KR28_EEG_CHANNELS; ++n) {
        header += "," + channelColumn(n);
    }
    return header;
}

std::vector<std::shared_ptr<Packet>> ProtocolKR28DataPacket::interpolate(const Packet& next, TimePoint t0,
                                                                         TimePoint t1) const {
    const PacketData target = next.toPacketData();
    const auto nextCounter = static_cast<std::uint8_t>(readInt(target, "counter"));
    // The cast keeps the difference modulo 256, so a counter wrap is counted correctly: from 255
    // to 1 is -254, which becomes 2 steps and one lost frame.
    const std::uint32_t steps = static_cast<std::uint8_t>(nextCounter - counter);
    // 0 steps is a repeated counter and 1 step is the direct neighbour; neither leaves anything to
    // fill.
    if (steps < 2) {
        return {};
    }
    const auto nextLsl = static_cast<std::uint32_t>(readInt(target, "lslCumulativeCounter"));
    const auto nextCsv = static_cast<std::uint32_t>(readInt(target, "csvCumulativeCounter"));
    const float targetRef = readFloat(target, "ref");
    const float targetDrl = readFloat(target, "drl");
    std::array<float, KR28_EEG_CHANNELS> targetChannels{};
    for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
        targetChannels[j] = readFloat(target, channelKey(j + 1));
    }

    const std::uint32_t lost = steps - 1;
    std::vector<std::shared_ptr<Packet>> packets;
    packets.reserve(lost);
    for (std::uint32_t k = 1; k <= lost; ++k) {
        const double w = interpolation::weight(k, lost);
        auto packet = std::make_shared<ProtocolKR28DataPacket>();
        packet->interpolated = true;
        packet->timestamp = interpolation::time(t0, t1, w);
        packet->counter = static_cast<std::uint8_t>(counter + k);
        // These three are copied from the earlier packet rather than blended, so the checksum is
        // not one computed over the made values.
        packet->eventId = eventId;
        packet->featureStatus = featureStatus;
        packet->checksum = checksum;
        // Counted back from the later packet: with 3 steps and a later value of 100 the two made
        // packets get 98 and 99. If the later recording counter is 0, the unsigned result wraps
        // and reads as -2 and -1 in the keyed data.
        packet->lslCumulativeCounter = nextLsl - (steps - k);
        packet->csvCumulativeCounter = nextCsv - (steps - k);
        packet->ref = interpolation::real(ref, targetRef, w);
        packet->drl = interpolation::real(drl, targetDrl, w);
        for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
            packet->channels[j] = interpolation::real(channels[j], targetChannels[j], w);
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

// Every signal has its own filter, which remembers earlier samples. Call this once per packet and
// in frame order, since a second call would filter the values again and advance that memory.
void ProtocolKR28DataPacket::applyDCOffsetCorrection(DcFilter& filter) {
    for (std::size_t j = 0; j < KR28_EEG_CHANNELS; ++j) {
        channels[j] = filter.channelFilters[j].filter(channels[j]);
    }
    ref = filter.refFilter.filter(ref);
    drl = filter.drlFilter.filter(drl);
}

}  // namespace quenza
