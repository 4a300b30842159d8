#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "device/bluetooth/bluetooth_client.hpp"
#include "device/connection/connection_options.hpp"
#include "device/engine/listener.hpp"

namespace quenza {

// The Listener's transport over RFCOMM, through the bridge's one client.
// Threads: the connection thread (set-up, reads), the battery polling thread
// and detaching threads (commands, close). `ticketMutex` guards
// `dataTicket`.
class MacListener final : public Listener {
public:
    explicit MacListener(std::shared_ptr<VeltranaProtocol> protocol);
    ~MacListener() override;

    bool isStreamingRawData() override;
    bool closeAllTransportChannels() override;
    bool openDataChannel(const std::string& deviceId, Connection& connection, DataCallback callback) override;
    CommandReply sendCommand(const Bytes& command) override;
    CommandReply sendSetUpCommand(const Bytes& command, CommandGate& gate) override;
    bool openCommandChannel(Connection& connection) override;
    void awaitTransportTeardown() override;

    // Pause after closing the channels.
    int closePauseMs = 50;

private:
    // Commands and data on one channel (SetUpFamily::SharedChannel).
    bool usesOneChannel() const;
    static void tellLostLink(const std::string& deviceId, LinkLoss loss);
    // Tells a loss of the link no handler was told of; true when there was one.
    static bool tellUntoldLinkLoss(const std::string& deviceId);

    std::mutex ticketMutex;
    // The client owns the data callback; this names it there while it may
    // still be in place.
    RawDataTicket dataTicket = RawDataTicket::None;
};

// Whether a connection of this protocol and type goes over RFCOMM: everything
// but a model with metric mode (KR28) attached over Bluetooth Low Energy.
bool usesRfcommTransport(const std::string& protocolName, ConnectionType type);

// The transport listener for a connection: RFCOMM for everything but a model
// with metric mode (KR28) attached over Bluetooth Low Energy.
std::unique_ptr<Listener> createListener(std::shared_ptr<VeltranaProtocol> protocol, ConnectionType type);

}  // namespace quenza
