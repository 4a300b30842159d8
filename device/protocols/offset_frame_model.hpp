#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/protocols/model_traits.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

class OffsetFramePacket;

// A float field that one model adds after the motion fields (Tolvar's heart
// and microphone values).
struct ExtraFloatField {
    std::size_t frameOffset;
    const char* column;  // recording-file column
    const char* key;     // keyed-data name
    LSLMetadataField stream;
};

// The layout of a model whose frames carry a TimestampOffset (Tolvar, Pexa):
// sync byte, length byte, EEG channels from byte 2, fixed-offset fields, an
// 8-bit checksum in the last byte. The models differ only in these data.
struct OffsetFrameModel {
    const char* protocolName;
    const char* modelName;  // as the unknown-reply line names it
    ModelTraits traits;
    std::size_t eegChannelCount;
    std::size_t frameSize;
    std::size_t refOffset;
    std::size_t drlOffset;
    std::size_t timestampOffsetOffset;
    std::size_t motionOffset;  // six signed 32-bit values, accelerometer then gyroscope
    std::size_t eventMarkerOffset;
    std::vector<ExtraFloatField> extras;
    // Tolvar names the expected and received length byte in its message.
    bool lengthMessageShowsValues;
    std::shared_ptr<OffsetFramePacket> (*makePacket)();

    std::uint8_t dataLength() const { return static_cast<std::uint8_t>(frameSize - 2); }
    std::size_t checksumOffset() const { return frameSize - 1; }
};

inline constexpr std::uint8_t OFFSET_FRAME_SYNC_BYTE = 0xAA;
// TimestampOffset units per frame.
inline constexpr std::uint32_t OFFSET_UNITS_PER_FRAME = 8;

}  // namespace quenza
