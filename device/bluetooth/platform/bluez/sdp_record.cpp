/*
 * Reduces an SDP service record to whether it names the Serial Port class and on which RFCOMM
 * channel; the byte overload parses its input and hands the result, null after a failed parse, to
 * the pointer overload.
 */
#include "device/bluetooth/platform/bluez/sdp_record.hpp"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <limits>

namespace quenza::bluez {

ServiceRecordLookup serialPortRecord(const sdp_record_t* record) {
    ServiceRecordLookup lookup;
    if (record == nullptr) {
        return lookup;
    }
    sdp_list_t* classes = nullptr;
    if (sdp_get_service_classes(record, &classes) == 0) {
        uuid_t serialPort;
        sdp_uuid16_create(&serialPort, SERIAL_PORT_SVCLASS_ID);
        for (sdp_list_t* item = classes; item != nullptr; item = item->next) {
            lookup.hasRecord = lookup.hasRecord || sdp_uuid_cmp(item->data, &serialPort) == 0;
        }
        // The class list and the UUIDs in it are allocated for this call, so both are freed.
        sdp_list_free(classes, free);
    }
    if (!lookup.hasRecord) {
        return lookup;
    }
    sdp_list_t* protocols = nullptr;
    if (sdp_get_access_protos(record, &protocols) == 0) {
        const int channel = sdp_get_proto_port(protocols, RFCOMM_UUID);
        // A port of 0 means no RFCOMM entry was found, and channelId then stays empty; the upper
        // bound keeps the cast from truncating.
        if (channel > 0 && channel <= std::numeric_limits<std::uint8_t>::max()) {
            lookup.channelId = static_cast<std::uint8_t>(channel);
        }
        // A list of protocol-descriptor lists: each inner list goes first.
        sdp_list_foreach(protocols, reinterpret_cast<sdp_list_func_t>(sdp_list_free), nullptr);
        // Only the outer nodes go here; the descriptors they led to still belong to the record.
        sdp_list_free(protocols, nullptr);
    }
    return lookup;
}

ServiceRecordLookup serialPortRecord(const std::vector<std::uint8_t>& pdu) {
    // The parser takes the length as an int, so a larger size must not reach the cast.
    if (pdu.empty() || pdu.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    int scanned = 0;
    sdp_record_t* record = sdp_extract_pdu(pdu.data(), static_cast<int>(pdu.size()), &scanned);
    const ServiceRecordLookup lookup = serialPortRecord(record);
    if (record != nullptr) {
        sdp_record_free(record);
    }
    return lookup;
}

}  // namespace quenza::bluez
