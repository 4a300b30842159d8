// Records built and serialised by libbluetooth itself, read back by its parser.
#include "device/bluetooth/platform/bluez/sdp_record.hpp"

#include <bluetooth/sdp_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace quenza::bluez {
namespace {

// A record of this service class with one access-protocol list per channel
// (L2CAP, then RFCOMM with the channel), serialised.
std::vector<std::uint8_t> serialisedRecord(std::uint16_t serviceClass, const std::vector<std::uint8_t>& channels) {
    sdp_record_t* record = sdp_record_alloc();
    uuid_t classUuid;
    sdp_uuid16_create(&classUuid, serviceClass);
    sdp_list_t* classes = sdp_list_append(nullptr, &classUuid);
    sdp_set_service_classes(record, classes);

    uuid_t l2cap;
    uuid_t rfcomm;
    sdp_uuid16_create(&l2cap, L2CAP_UUID);
    sdp_uuid16_create(&rfcomm, RFCOMM_UUID);
    std::vector<sdp_data_t*> channelData;
    std::vector<sdp_list_t*> lists;
    sdp_list_t* access = nullptr;
    for (std::uint8_t channel : channels) {
        sdp_data_t* data = sdp_data_alloc(SDP_UINT8, &channel);
        channelData.push_back(data);
        sdp_list_t* l2capPart = sdp_list_append(nullptr, &l2cap);
        sdp_list_t* rfcommPart = sdp_list_append(sdp_list_append(nullptr, &rfcomm), data);
        sdp_list_t* protocols = sdp_list_append(sdp_list_append(nullptr, l2capPart), rfcommPart);
        lists.insert(lists.end(), {l2capPart, rfcommPart, protocols});
        access = sdp_list_append(access, protocols);
    }
    if (access != nullptr) {
        sdp_set_access_protos(record, access);
    }
    sdp_buf_t buffer{};
    EXPECT_EQ(sdp_gen_record_pdu(record, &buffer), 0);
    std::vector<std::uint8_t> pdu(buffer.data, buffer.data + buffer.data_size);
    std::free(buffer.data);
    for (sdp_list_t* list : lists) {
        sdp_list_free(list, nullptr);
    }
    for (sdp_data_t* data : channelData) {
        sdp_data_free(data);
    }
    sdp_list_free(access, nullptr);
    sdp_list_free(classes, nullptr);
    sdp_record_free(record);
    return pdu;
}

TEST(SdpRecordTest, TheSerialPortRecordAndItsRfcommChannelAreReadFromTheSerialisedRecord) {
    struct Case {
        const char* what;
        std::uint16_t serviceClass;
        std::vector<std::uint8_t> channels;
        bool hasRecord;
        std::optional<std::uint8_t> channel;
    };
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

TEST(SdpRecordTest, BytesThatAreNoRecordGiveNoRecord) {
    std::vector<std::uint8_t> cut = serialisedRecord(SERIAL_PORT_SVCLASS_ID, {25});
    cut.resize(cut.size() / 2);
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0xFF, 0x00, 0x13}, cut}) {
        EXPECT_FALSE(serialPortRecord(bytes).channelId.has_value());
    }
}

}  // namespace
}  // namespace quenza::bluez
