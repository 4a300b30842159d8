/*
 * Builds a service record in memory with libbluetooth, turns it into its byte form and frees all
 * the parts. The lists made here only point at their contents (stack UUIDs, channel data, other
 * lists), so the contents have to stay alive until the record has taken them over. The nodes are
 * therefore collected on the way and released after serialising.
 */
#include "device/testing/sdp_records.hpp"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <cstdlib>
#include <stdexcept>

namespace quenza::testing {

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
    sdp_list_t* additional = nullptr;
    for (std::uint8_t channel : channels) {
        // sdp_data_alloc copies the byte, so the loop variable's address is needed only during the
        // call.
        sdp_data_t* data = sdp_data_alloc(SDP_UINT8, &channel);
        channelData.push_back(data);
        sdp_list_t* l2capPart = sdp_list_append(nullptr, &l2cap);
        sdp_list_t* rfcommPart = sdp_list_append(sdp_list_append(nullptr, &rfcomm), data);
        // For channel 5 this nests as ((L2CAP), (RFCOMM, 5)).
        sdp_list_t* protocols = sdp_list_append(sdp_list_append(nullptr, l2capPart), rfcommPart);
        lists.insert(lists.end(), {l2capPart, rfcommPart, protocols});
        // The first channel in the protocol descriptor list, any further one
        // in the additional lists, as a service with two channels lists them.
        if (access == nullptr) {
            access = sdp_list_append(nullptr, protocols);
        } else {
            additional = sdp_list_append(additional, protocols);
        }
    }
    // With no channels neither attribute is set; with one channel only this one is.
    if (access != nullptr) {
        sdp_set_access_protos(record, access);
    }
    if (additional != nullptr) {
        sdp_set_add_access_protos(record, additional);
    }
    sdp_buf_t buffer{};
    if (sdp_gen_record_pdu(record, &buffer) != 0) {
        throw std::runtime_error("libbluetooth could not serialise the record");
    }
    // Copied out first, because the buffer belongs to libbluetooth's allocation and is freed next.
    std::vector<std::uint8_t> pdu(buffer.data, buffer.data + buffer.data_size);
    std::free(buffer.data);
    // A null free function releases the nodes alone; the channel data they point at is freed
    // separately below.
    for (sdp_list_t* list : lists) {
        sdp_list_free(list, nullptr);
    }
    for (sdp_data_t* data : channelData) {
        sdp_data_free(data);
    }
    sdp_list_free(access, nullptr);
    sdp_list_free(additional, nullptr);
    sdp_list_free(classes, nullptr);
    sdp_record_free(record);
    return pdu;
}

}  // namespace quenza::testing
