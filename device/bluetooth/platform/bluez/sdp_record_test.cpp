// Records built and serialised by libbluetooth itself, read back by its parser.
#include "device/bluetooth/platform/bluez/sdp_record.hpp"

#include <bluetooth/sdp_lib.h>
#include <gtest/gtest.h>

#include "device/testing/sdp_records.hpp"


namespace quenza::bluez {
namespace {

using testing::serialisedRecord;

// Each case serialises a record with the given class and channels, then parses it back, so both
// overloads of serialPortRecord are exercised.
TEST(SdpRecordTest, TheSerialPortRecordAndItsRfcommChannelAreReadFromTheSerialisedRecord) {
    struct Case {
        const char* what;
        std::uint16_t serviceClass;
        std::vector<std::uint8_t> channels;
        bool hasRecord;
        std::optional<std::uint8_t> channel;
    };
    // Channels {3, 25} must give 3, the first one listed; the headset-class record carries channel
    // 25 too, yet must yield none, because the class is checked before the channel.
    const std::vector<Case> cases = {
        {"SPP on channel 25", SERIAL_PORT_SVCLASS_ID, {25}, true, 25},
        {"SPP without a channel", SERIAL_PORT_SVCLASS_ID, {}, true, std::nullopt},
        {"SPP with two RFCOMM channels: the first", SERIAL_PORT_SVCLASS_ID, {3, 25}, true, 3},
        {"another service", HEADSET_SVCLASS_ID, {25}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ServiceRecordLookup lookup = serialPortRecord(serialisedRecord(c.serviceClass, c.channels));
        EXPECT_EQ(lookup.hasRecord, c.hasRecord);
        EXPECT_EQ(lookup.channelId, c.channel);
    }
}

// Covers empty input, three arbitrary bytes and the first half of a valid record; the assertion is
// on the channel alone.
TEST(SdpRecordTest, BytesThatAreNoRecordGiveNoRecord) {
    std::vector<std::uint8_t> cut = serialisedRecord(SERIAL_PORT_SVCLASS_ID, {25});
    cut.resize(cut.size() / 2);
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0xFF, 0x00, 0x13}, cut}) {
        EXPECT_FALSE(serialPortRecord(bytes).channelId.has_value());
    }
}

}  // namespace
}  // namespace quenza::bluez
