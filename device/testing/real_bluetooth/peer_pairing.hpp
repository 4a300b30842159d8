#pragma once

#include <string>

namespace quenza::testing {

// A peer's own pairings, through the machine's bluetoothd (busctl): what a
// headset does when it is reset or paired with another computer.

// The controller ("hci3") forgets every device it was paired with and
// refuses new pairings (not bondable), while it stays discoverable and
// connectable. False when bluetoothd refused a step.
bool forgetPairings(const std::string& controller);

// The controller accepts pairings again, as a headset put in pairing mode.
bool allowPairing(const std::string& controller);

}  // namespace quenza::testing
