#pragma once

#include <string>

#include "device/base/bytes.hpp"

// Readers of headset command replies and checks on their values. None of them
// fails: a reply that is too short gives -1, false or an empty text.
namespace quenza {

int extractCurrentBatteryLevel(const Bytes& reply);
int extractCurrentDeviceCount(const Bytes& reply);
bool commandIsEnabled(const Bytes& reply);
bool deviceHasMinimumBatteryLevel(int level);
bool deviceHasMaxDeviceCount(int count);
Bytes buildCommandWithPayload(const Bytes& command, const Bytes& payload);
// Printable ASCII of the bytes from index 8 on.
std::string extractVersionStringFromResponse(const Bytes& reply);
// Logs "Response (hex): " and every byte as two lowercase digits and a blank.
void logHexResponse(const Bytes& reply);

// -1, 0 or 1 as version a is lower than, equal to or higher than b; fields
// split at ".", unreadable fields count as 0.
int compareVersionStrings(const std::string& a, const std::string& b);

}  // namespace quenza
