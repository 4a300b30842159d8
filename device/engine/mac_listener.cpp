#include "device/engine/mac_listener.hpp"

#include <chrono>
#include <thread>

#include "device/engine/mac_ble_listener.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/connection/command_gate.hpp"
#include "device/connection/connection.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

MacListener::MacListener(std::shared_ptr<VeltranaProtocol> protocol) : Listener(std::move(protocol)) {
    log::info("MacListener - Constructor executed");
}

MacListener::~MacListener() {
    stopBackgroundWork();
    log::info("MacListener destructor called");
    std::lock_guard lock(ticketMutex);
    if (dataTicket != RawDataTicket::None) {
        // The client may still hold this listener's callback when no close ran
        // after the open; it must not be called once the listener is gone.
        RfcommBridge::forgetRawDataHandler(dataTicket);
        dataTicket = RawDataTicket::None;
    }
}

bool MacListener::usesOneChannel() const { return getProtocol()->traits().setUp == SetUpFamily::SharedChannel; }

bool MacListener::isStreamingRawData() { return RfcommBridge::deviceIsInRawMode(); }

bool MacListener::closeAllTransportChannels() {
    const bool closed = RfcommBridge::closeAllRFCOMMChannels();
    std::this_thread::sleep_for(std::chrono::milliseconds(closePauseMs));
    std::lock_guard lock(ticketMutex);
    dataTicket = RawDataTicket::None;
    return closed;
}

bool MacListener::openDataChannel(const std::string& /*deviceId*/, Connection& connection, DataCallback callback) {
    // The bridge puts the callback in the client in place of the previous one,
    // under the client's lock: from then on the previous one is never called.
    RawDataTicket ticket = RawDataTicket::None;
    bool opened = false;
    if (usesOneChannel()) {
        opened = RfcommBridge::openRFCOMMChannelForCommandsAndData(
            connection.deviceId.c_str(), getProtocol()->getPrioritizedRFCOMMPorts(), std::move(callback), ticket);
    } else {
        opened = RfcommBridge::openRFCOMMChannelForReceivingRawData(std::move(callback), ticket);
    }
    if (opened) {
        // Only the record's identifier: the client may outlive this listener.
        RfcommBridge::setLinkLostHandler(ticket,
                                         [deviceId = connection.deviceId](LinkLoss loss) { tellLostLink(deviceId, loss); });
    }
    {
        std::lock_guard lock(ticketMutex);
        dataTicket = ticket;
    }
    // A link that went before the handler was in place is told here.
    return !tellUntoldLinkLoss(connection.deviceId) && opened;
}

void MacListener::tellLostLink(const std::string& deviceId, LinkLoss loss) {
    if (loss == LinkLoss::NotAuthenticated) {
        log::info("MacListener: the headset refused the link for want of a key — it must be paired again");
        log::device(LogType::Info, deviceId, "RFCOMM link refused — the headset is not paired with this computer ✗");
        failOnLostLink(deviceId, LINK_REFUSED_NOT_PAIRED_MESSAGE);
        return;
    }
    log::info("MacListener: link lost — the headset disconnected");
    log::device(LogType::Info, deviceId, "RFCOMM link lost — headset disconnected ✗");
    failOnLostLink(deviceId);
}

bool MacListener::tellUntoldLinkLoss(const std::string& deviceId) {
    const LinkLoss loss = RfcommBridge::takeUntoldLinkLoss();
    if (loss == LinkLoss::None) {
        return false;
    }
    tellLostLink(deviceId, loss);
    return true;
}

CommandReply MacListener::sendCommand(const Bytes& command) {
    if (usesOneChannel()) {
        return RfcommBridge::writeCommandOnDataChannel(command);
    }
    return RfcommBridge::sendCommand(command);
}

CommandReply MacListener::sendSetUpCommand(const Bytes& command, CommandGate& gate) {
    if (usesOneChannel()) {
        CommandReply reply{false, {}};
        gate.passIfOpen([&] { reply = RfcommBridge::writeCommandOnDataChannel(command); });
        return reply;
    }
    return RfcommBridge::sendCommand(command, &gate);
}

void MacListener::awaitTransportTeardown() { RfcommBridge::awaitTeardown(); }

bool MacListener::openCommandChannel(Connection& connection) {
    const bool opened = RfcommBridge::openRFCOMMChannelForSendingCommands(connection.deviceId.c_str());
    // A channel that opened and went at once, or a key the headset refused:
    // a lost link, not a channel that could not be opened.
    return !tellUntoldLinkLoss(connection.deviceId) && opened;
}

bool usesRfcommTransport(const std::string& protocolName, ConnectionType type) {
    return !(modelTraits(protocolName).metricModeOverBle && type == ConnectionType::BLE);
}

std::unique_ptr<Listener> createListener(std::shared_ptr<VeltranaProtocol> protocol, ConnectionType type) {
    if (!usesRfcommTransport(protocol->name(), type)) {
        log::info("createListener: creating MacMetricListener for KR28");
        return std::make_unique<MacBLEListener>(std::move(protocol));
    }
    log::info("createListener: creating MacRawListener");
    return std::make_unique<MacListener>(std::move(protocol));
}

}  // namespace quenza
