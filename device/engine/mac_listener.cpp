#include "device/engine/mac_listener.hpp"

#include <chrono>
#include <thread>

#include "device/engine/mac_ble_listener.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/connection/command_gate.hpp"
#include "device/connection/connection.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

void adapterCallback(const std::uint8_t* bytes, int length, void* context) {
    if (length <= 0 || bytes == nullptr || context == nullptr) {
        return;
    }
    auto& callback = *static_cast<Listener::DataCallback*>(context);
    if (!callback) {
        return;
    }
    try {
        callback(bytes, length);
    } catch (...) {
        // The delivery thread must not see the listener's failures.
    }
}

MacListener::MacListener(std::shared_ptr<VeltranaProtocol> protocol) : Listener(std::move(protocol)) {
    log::info("MacListener - Constructor executed");
}

MacListener::~MacListener() {
    stopBackgroundWork();
    log::info("MacListener destructor called");
    std::lock_guard lock(callbackMutex);
    if (dataCallback) {
        // The client may still hold this context when no close ran after the
        // open; it must not call into freed memory.
        RfcommBridge::forgetRawDataCallback(dataCallback.get());
        dataCallback.reset();
    }
}

bool MacListener::usesOneChannel() const {
    const std::string name = getProtocol()->name();
    return name == PROTOCOL_TOLVAR || name == PROTOCOL_PEXA;
}

bool MacListener::isStreamingRawData() { return RfcommBridge::deviceIsInRawMode(); }

bool MacListener::closeAllTransportChannels() {
    const bool closed = RfcommBridge::closeAllRFCOMMChannels();
    std::this_thread::sleep_for(std::chrono::milliseconds(closePauseMs));
    std::lock_guard lock(callbackMutex);
    dataCallback.reset();
    return closed;
}

bool MacListener::openDataChannel(const std::string& /*deviceId*/, Connection& connection, DataCallback callback) {
    auto replacement = std::make_unique<DataCallback>(std::move(callback));
    void* context = replacement.get();
    std::unique_ptr<DataCallback> previous;
    {
        std::lock_guard lock(callbackMutex);
        previous = std::move(dataCallback);
        dataCallback = std::move(replacement);
    }
    bool opened = false;
    // The bridge puts the new context in place first; only then may the old
    // one go, since the client could be calling it until that moment.
    if (usesOneChannel()) {
        opened = RfcommBridge::openRFCOMMChannelForCommandsAndData(
            connection.deviceId.c_str(), getProtocol()->getPrioritizedRFCOMMPorts(), adapterCallback, context);
    } else {
        opened = RfcommBridge::openRFCOMMChannelForReceivingRawData(adapterCallback, context);
    }
    if (previous) {
        RfcommBridge::forgetRawDataCallback(previous.get());
        previous.reset();
    }
    return opened;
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
    return RfcommBridge::openRFCOMMChannelForSendingCommands(connection.deviceId.c_str());
}

bool usesRfcommTransport(const std::string& protocolName, ConnectionType type) {
    return !(protocolName == PROTOCOL_KR28 && type == ConnectionType::BLE);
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
