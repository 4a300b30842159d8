#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/bluetooth/bluetooth_client.hpp"
#include "device/base/command_reply.hpp"

// Flat functions over the process's one RFCOMM client, made on first use (the
// two queries deviceIsInRawMode and closeAllRFCOMMChannels answer without
// making it) and kept until the process ends.
namespace quenza {
class CommandGate;
}

namespace quenza::RfcommBridge {

bool openRFCOMMChannelForSendingCommands(const char* address);
// Puts the handler in place, then opens the data channel; `ticket` names the
// handler from then on, whether the channel opened or not.
bool openRFCOMMChannelForReceivingRawData(RawDataHandler handler, RawDataTicket& ticket);
// The one channel of a Tolvar or Pexa, from the protocol's channel list; the
// handler and its ticket as above (without an address, neither).
bool openRFCOMMChannelForCommandsAndData(const char* address, const std::vector<std::int32_t>& channels,
                                         RawDataHandler handler, RawDataTicket& ticket);
bool deviceIsInRawMode();
bool closeAllRFCOMMChannels();
// Sends a command on the command channel and waits about 1 s for its reply,
// matched by the byte at COMMAND_ID_INDEX. With a gate, the command is written
// only while it is open, and the wait ends as soon as it closes.
CommandReply sendCommand(const Bytes& command, CommandGate* gate = nullptr);
// Returns once the deferred teardown of the last channel close has run
// (bounded by a little more than the teardown delay).
void awaitTeardown();
// Writes a Tolvar or Pexa command on its one channel; its reply comes in the
// data stream, so success means written.
CommandReply writeCommandOnDataChannel(const Bytes& command);
// Forgets the data handler while it is still the one of this ticket.
void forgetRawDataHandler(RawDataTicket ticket);
// The link-lost handler of the holder of that data handler (BluetoothClient::setLinkLostHandler).
void setLinkLostHandler(RawDataTicket owner, LinkLostHandler handler);
// A loss of the link that no handler was told of (BluetoothClient::takeUntoldLinkLoss).
LinkLoss takeUntoldLinkLoss();

// The client, made on first use from the Bluetooth backend.
std::shared_ptr<BluetoothClient> clientInstance();
// Tests make the client themselves (before any other bridge call).
void installClientForTests(std::shared_ptr<BluetoothClient> client);

}  // namespace quenza::RfcommBridge
