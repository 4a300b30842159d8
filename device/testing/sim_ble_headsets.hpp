#pragma once

#include <string>
#include <vector>

#include "device/bluetooth/platform/sim/sim_ble.hpp"
#include "device/bluetooth/veltrana_ble_client.hpp"

namespace quenza::testing {

// The simulated BLE centrals of the installed backend (a SimBluetooth).
sim::SimBleCentralFactory& simBleCentrals();

// The client's waits made short: the open gives up after 3 s, the fallback after 150 ms.
BleClientTiming fastBleClientTiming();

// The status lines sent so far for one device, in order.
std::vector<std::string> statusLinesFor(const std::string& deviceId);
int countOf(const std::vector<std::string>& lines, const std::string& line);

}  // namespace quenza::testing
