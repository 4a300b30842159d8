#pragma once

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>

#include <cstdint>
#include <vector>

#include "device/bluetooth/platform/rfcomm_platform.hpp"

namespace quenza::bluez {

// The Serial Port Profile part of one service record: whether it is an SPP
// record, and its first RFCOMM channel when it carries one.
ServiceRecordLookup serialPortRecord(const sdp_record_t* record);

// The same, for a record in its serialised form (libbluetooth's parser reads it).
ServiceRecordLookup serialPortRecord(const std::vector<std::uint8_t>& pdu);

}  // namespace quenza::bluez
