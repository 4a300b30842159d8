#pragma once

#include <map>
#include <memory>
#include <string>

#include "device/testing/socket_headsets.hpp"

namespace quenza::testing {

// Headsets served as real peers: each listens on RFCOMM sockets bound to the
// address of its own controller, and its SPP record is registered with
// bluetoothd's SDP server for that controller only (bluetoothd started with
// --compat, which opens the local SDP socket), so that every controller
// answers SDP with its own headset's record. A headset's address is its
// controller's.
std::unique_ptr<HeadsetEndpoints> kernelEndpoints();

// From now on that headset's listening sockets take a new link only once it
// is authenticated and encrypted (BT_SECURITY_MEDIUM): the headset's own
// stack then authenticates the host, with its key or by a new pairing.
// False for endpoints not made by kernelEndpoints or an unknown headset.
bool requireAuthentication(HeadsetEndpoints& endpoints, const std::string& address);

}  // namespace quenza::testing
