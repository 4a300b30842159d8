/*
 * Builds complete test frames for three headset layouts. A factory picks the offsets and fills in
 * the leading bytes, chained setters overwrite fields in a zeroed buffer, and build adds the
 * checksum last. Since the checksum is computed there, setters may be called in any order.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/base/bytes.hpp"

// Test frames written field by field from the wire layouts, with the
// checksum computed on build (independently of the decoders).
namespace quenza::testing {

class FrameBuilder {
public:
    static FrameBuilder kr28() {
        // The timestamp offset, motion and event marker have no place in this layout and are left
        // at 0, so their setters must not be used here: they would overwrite the leading bytes.
        FrameBuilder builder(Layout{63, 4, 8, 12, 0, 0, 0, true});
        builder.u8(0, 0xAA).u8(1, 0xEF).u8(2, 60);
        return builder;
    }
    static FrameBuilder tolvar() {
        FrameBuilder builder(Layout{76, 26, 30, 2, 42, 46, 74, false});
        // The second byte is the frame size less the first two bytes: 76 - 2 = 74, and 88 - 2 = 86
        // for Pexa.
        builder.u8(0, 0xAA).u8(1, 74);
        return builder;
    }
    static FrameBuilder pexa() {
        FrameBuilder builder(Layout{88, 50, 54, 2, 58, 62, 86, false});
        builder.u8(0, 0xAA).u8(1, 86);
        return builder;
    }

    FrameBuilder& u8(std::size_t offset, std::uint8_t value) {
        bytes_.at(offset) = value;
        return *this;
    }
    FrameBuilder& u32(std::size_t offset, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
            bytes_.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    FrameBuilder& i32(std::size_t offset, std::int32_t value) { return u32(offset, static_cast<std::uint32_t>(value)); }
    FrameBuilder& f32(std::size_t offset, float value) { return u32(offset, std::bit_cast<std::uint32_t>(value)); }

    // Named fields; channels count from 1.
    FrameBuilder& ref(float value) { return f32(layout_.ref, value); }
    FrameBuilder& drl(float value) { return f32(layout_.drl, value); }
    // Channel 3 of a Tolvar frame lands at 2 + 4 * 2 = 10.
    FrameBuilder& channel(std::size_t number, float value) { return f32(layout_.channels + 4 * (number - 1), value); }
    FrameBuilder& counter(std::uint8_t value) { return u8(3, value); }
    // Offset 60 is fixed, not taken from the layout, and fits KR28 frames only; in a Tolvar frame
    // it falls inside the motion values.
    FrameBuilder& featureStatus(std::uint8_t value) { return u8(60, value); }
    FrameBuilder& timestampOffset(std::uint32_t value) { return u32(layout_.timestampOffset, value); }
    // accelX, accelY, accelZ, gyroX, gyroY, gyroZ as 0 .. 5.
    FrameBuilder& motion(std::size_t index, std::int32_t value) { return i32(layout_.motion + 4 * index, value); }
    FrameBuilder& eventMarker(std::uint8_t value) { return u8(layout_.eventMarker, value); }
    // The checksum is off by `delta` from the right one.
    FrameBuilder& checksumOffBy(int delta) {
        checksumDelta_ = delta;
        return *this;
    }

    Bytes build() const {
        // Works on a copy, so the builder can be changed and built again.
        Bytes frame = bytes_;
        if (layout_.kr28Checksum) {
            std::uint32_t sum = 0;
            // Sums bytes 0 to 60, leading bytes included; the 16-bit result follows at 61 and 62,
            // low byte first.
            for (std::size_t i = 0; i <= 60; ++i) {
                sum += frame[i];
            }
            const auto value = static_cast<std::uint16_t>(sum + static_cast<std::uint32_t>(checksumDelta_));
            frame[61] = static_cast<std::uint8_t>(value);
            frame[62] = static_cast<std::uint8_t>(value >> 8);
        } else {
            std::uint8_t sum = 0;
            // Leaves out the first byte and the checksum's own place at the end.
            for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
                sum = static_cast<std::uint8_t>(sum + frame[i]);
            }
            // Makes the bytes after the first add up to 0 modulo 256. A Tolvar frame with no field
            // set sums to 74 (0x4A) and ends in 0xB6.
            frame.back() = static_cast<std::uint8_t>(0x100 - sum + checksumDelta_);
        }
        return frame;
    }

private:
    struct Layout {
        std::size_t size, ref, drl, channels, timestampOffset, motion, eventMarker;
        bool kr28Checksum;
    };

    explicit FrameBuilder(Layout layout) : layout_(layout), bytes_(layout.size, 0) {}

    Layout layout_;
    Bytes bytes_;
    int checksumDelta_ = 0;
};

}  // namespace quenza::testing
