/*
 * Forwards free functions to one shared RFCOMM client kept behind a mutex. Calls that open, write
 * or send get it through clientInstance, which creates it when needed; queries, teardown and
 * handler changes use existingClient and give a neutral answer or do nothing when there is none.
 * Each call works on its own shared_ptr copy after the holder's lock is released, so a slow open
 * or reply wait does not hold up other callers. An open for raw data yields a ticket, and later
 * handler calls pass it back to say whose handler they mean.
 */
#include "device/bluetooth/rfcomm_bridge.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "device/bluetooth/platform/backend.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/connection/command_gate.hpp"
#include "device/base/headset_commands.hpp"

namespace quenza::RfcommBridge {
namespace {

// Made after the main queue, so it goes before the queue at exit: the
// client's last disconnect still finds the queue.
struct ClientHolder {
    std::mutex mutex;
    std::shared_ptr<BluetoothClient> client;
};

ClientHolder& holder() {
    mainQueue();
    static ClientHolder instance;
    return instance;
}

// The client when it exists; never makes it.
std::shared_ptr<BluetoothClient> existingClient() {
    ClientHolder& clients = holder();
    std::lock_guard lock(clients.mutex);
    return clients.client;
}

}  // namespace

std::shared_ptr<BluetoothClient> clientInstance() {
    ClientHolder& clients = holder();
    std::lock_guard lock(clients.mutex);
    if (!clients.client) {
        clients.client = std::make_shared<BluetoothClient>(bluetoothBackend().rfcomm, mainQueue());
    }
    return clients.client;
}

void installClientForTests(std::shared_ptr<BluetoothClient> replacement) {
    ClientHolder& clients = holder();
    std::lock_guard lock(clients.mutex);
    // The previous client loses this reference while the lock is held, so a destructor that runs
    // here must not call back into the bridge.
    clients.client = std::move(replacement);
}

bool openRFCOMMChannelForSendingCommands(const char* address) {
    if (address == nullptr) {
        return false;
    }
    return clientInstance()->openRFCOMMChannelForSendingCommands(address);
}

bool openRFCOMMChannelForReceivingRawData(RawDataHandler handler, RawDataTicket& ticket) {
    const auto instance = clientInstance();
    // Set before the open, so data that arrives as soon as the channel is up already has a
    // receiver.
    ticket = instance->setRawDataHandler(std::move(handler));
    return instance->openRFCOMMChannelForReceivingRawData();
}

bool openRFCOMMChannelForCommandsAndData(const char* address, const std::vector<std::int32_t>& channels,
                                         RawDataHandler handler, RawDataTicket& ticket) {
    if (address == nullptr) {
        // Overwrites whatever the caller's variable held, so an old ticket is not taken for one
        // from this call.
        ticket = RawDataTicket::None;
        return false;
    }
    const auto instance = clientInstance();
    ticket = instance->setRawDataHandler(std::move(handler));
    return instance->openRFCOMMChannelForCommandsAndData(address, channels);
}

bool deviceIsInRawMode() {
    const auto instance = existingClient();
    return instance ? instance->deviceIsInRawMode() : false;
}

bool closeAllRFCOMMChannels() {
    if (const auto instance = existingClient()) {
        instance->disconnect();
    }
    return true;
}

CommandReply sendCommand(const Bytes& command, CommandGate* gate) {
    const auto instance = clientInstance();
    if (!instance) {
        return {false, {}};
    }
    // A command too short to hold the identifier byte is still written, but no reply can be
    // matched to it, so it uses up all lookups and fails.
    const bool identified = command.size() > COMMAND_ID_INDEX;
    const std::uint8_t identifier = identified ? command[COMMAND_ID_INDEX] : 0;
    if (identified) {
        // Drops a reply left by an earlier command with the same identifier, which the first
        // lookup would otherwise return. It must come before the write, or it could remove the
        // reply to this very command.
        instance->removeCommandResponse(identifier);
    }
    // Whether it was written or not, the wait runs: a refused send fails after it.
    const auto write = [&] { instance->sendCommand(command.data(), static_cast<int>(command.size())); };
    if (gate == nullptr) {
        write();
    } else if (!gate->passIfOpen(write)) {
        return {false, {}};
    }
    const RfcommTiming& timing = instance->timing();
    // Looks first and sleeps after, so the longest wait is replyLookups times replyPollMs: 100
    // lookups of 10 ms would give 1 s. The reply is checked before the gate, so one that has
    // already arrived is returned even if the gate has just closed.
    for (int lookup = 0; lookup < timing.replyLookups; ++lookup) {
        if (identified) {
            Bytes reply = instance->commandResponse(identifier);
            if (!reply.empty()) {
                return {true, std::move(reply)};
            }
        }
        // Nobody waits for this reply any more.
        if (gate != nullptr && gate->isClosed()) {
            return {false, {}};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.replyPollMs));
    }
    return {false, {}};
}

void awaitTeardown() {
    if (const auto instance = existingClient()) {
        instance->awaitTeardown();
    }
}

CommandReply writeCommandOnDataChannel(const Bytes& command) {
    const auto instance = clientInstance();
    return {instance->writeOnDataChannel(command.data(), static_cast<int>(command.size())), {}};
}

void forgetRawDataHandler(RawDataTicket ticket) {
    if (const auto instance = existingClient()) {
        instance->clearRawDataHandler(ticket);
    }
}

void setLinkLostHandler(RawDataTicket owner, LinkLostHandler handler) {
    if (const auto instance = existingClient()) {
        instance->setLinkLostHandler(owner, std::move(handler));
    }
}

LinkLoss takeUntoldLinkLoss() {
    const auto instance = existingClient();
    return instance ? instance->takeUntoldLinkLoss() : LinkLoss::None;
}

}  // namespace quenza::RfcommBridge
