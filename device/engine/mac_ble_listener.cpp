/*
 * Runs a headset's BLE link as a request and reply transport plus a stream of notifications.
 * Opening the command channel connects the client and subscribes to the focus characteristic;
 * opening the data channel afterwards supplies the callback for raw data and sensor quality. A
 * command passes a one-at-a-time gate, is written, and sleeps until the notification handler
 * queues a matching reply or the timeout ends. Focus chunks go through the EEG processor to the
 * connection's streamers instead. Closing and link loss both clear `connected`, which turns away
 * later commands and characteristic operations.
 */
#include "device/engine/mac_ble_listener.hpp"

#include <chrono>
#include <exception>
#include <shared_mutex>

#include "device/bluetooth/ble_bridge.hpp"
#include "device/connection/connection.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/base/headset_commands.hpp"
#include "device/engine/notifications.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/kr28_replies.hpp"
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"

namespace quenza {
namespace {

constexpr std::uint8_t RAW_DATA = 0xAA;
constexpr std::uint8_t CALIBRATION_STATUS = 0x93;
constexpr std::uint8_t FOCUS_CHUNK = 0x84;
constexpr std::uint8_t REJECTED_ACKNOWLEDGEMENT = 0x81;
constexpr const char* SEND_NOT_CONNECTED = "MacMetricListener: sendCommand called but not connected";

// A listener that has not opened a channel has an empty address; its lines are dropped because
// there is no device to file them under.
void statusLine(const std::string& address, const std::string& text) {
    if (!address.empty()) {
        log::device(LogType::Info, address, text);
    }
}

CommandReply failure() { return {false, {}}; }

}  // namespace

MacBLEListener::MacBLEListener(std::shared_ptr<VeltranaProtocol> protocol) : Listener(std::move(protocol)) {
    log::info("MacMetricListener: constructor executed");
}

MacBLEListener::~MacBLEListener() {
    // Background work ends before the connection is closed and before any member is destroyed.
    stopBackgroundWork();
    log::info("MacMetricListener: destructor called");
    const std::string address = this->address();
    if (!address.empty()) {
        // The close is tied to this listener's owner id. If a newer listener has since opened the
        // same address, its client stays open.
        BleBridge::closeBLEConnectionIfOwner(address, owner);
    }
}

// Returns a copy, so the mutex is released before the caller goes into the client or takes another
// lock.
std::string MacBLEListener::address() const {
    std::lock_guard lock(addressMutex);
    return deviceAddress;
}

bool MacBLEListener::openCommandChannel(Connection& connection) {
    {
        // Stored before the open below, because the handlers passed to it read the address as soon
        // as a notification arrives.
        std::lock_guard lock(addressMutex);
        deviceAddress = connection.deviceId;
    }
    const std::string address = this->address();
    log::info("MacMetricListener: openCommandChannel — connecting to device");
    if (!BleBridge::openBLEConnection(address, KR28_BLE_SERVICE_UUID, KR28_BLE_WRITE_CHAR_UUID,
                                      KR28_BLE_NOTIFY_CHAR_UUID, owner, notificationHandler(), linkLostHandler())) {
        log::info("MacMetricListener: connection failed");
        return false;
    }
    // Set once the open has succeeded. Until then commands, characteristic operations and the data
    // channel are refused.
    connected = true;
    log::info("MacMetricListener: connection established and notify subscribed");
    // The focus characteristic lives in a service of its own, whose discovery
    // may end after the notify subscription became active.
    if (!BleBridge::waitForDiscovery(address, bleTiming.discoveryWaitMs)) {
        log::info("MacMetricListener: characteristic discovery incomplete, subscribing anyway");
    }
    // A missing focus characteristic is reported but does not fail the set-up: commands, raw data
    // and sensor quality still work over the notify characteristic.
    if (BleBridge::subscribeToCharacteristic(address, KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID)) {
        log::info("MacMetricListener: subscribed to P2 EEG data characteristic ✓");
        statusLine(address, "P2 EEG data characteristic subscribed ✓");
    } else {
        log::info("MacMetricListener: P2 EEG data characteristic not found — P2 data will not flow");
        statusLine(address, "P2 EEG data characteristic NOT found ✗");
    }
    return true;
}

bool MacBLEListener::openDataChannel(const std::string& /*deviceId*/, Connection& /*connection*/,
                                     DataCallback callback) {
    if (!connected) {
        log::info("MacMetricListener: openDataChannel called but not connected");
        return false;
    }
    {
        // The client's queue may be testing or calling the old callback at this moment. Raw data
        // that arrived before this point found no callback and was dropped.
        std::lock_guard lock(responseMutex);
        dataCallback = std::move(callback);
    }
    eegProcessor.startRecording();
    log::info("MacMetricListener: data channel ready (EEG callback registered)");
    return true;
}

bool MacBLEListener::isStreamingRawData() { return rawStreaming; }

// Brackets sendOneCommand with the in-flight flag. Replies carry no sender, so two overlapping
// waits would share one queue and one expected id and could take each other's answers.
CommandReply MacBLEListener::sendCommand(const Bytes& command) {
    if (!connected) {
        log::info(SEND_NOT_CONNECTED);
        return failure();
    }
    {
        std::unique_lock lock(responseMutex);
        // This wait has no timeout of its own; it ends when the command ahead finishes, fails or
        // throws.
        commandSlotFree.wait(lock, [this] { return !commandInFlight; });
        commandInFlight = true;
    }
    CommandReply reply = failure();
    try {
        reply = sendOneCommand(command);
    } catch (...) {
        {
            // An exception must free the slot too, or the next sender would wait forever.
            std::lock_guard lock(responseMutex);
            commandInFlight = false;
        }
        commandSlotFree.notify_one();
        throw;
    }
    {
        std::lock_guard lock(responseMutex);
        commandInFlight = false;
    }
    // One freed slot admits one sender, so waking a single waiter is enough.
    commandSlotFree.notify_one();
    return reply;
}

CommandReply MacBLEListener::sendOneCommand(const Bytes& command) {
    // The link may have closed while this command waited for its turn.
    if (!connected) {
        log::info(SEND_NOT_CONNECTED);
        return failure();
    }
    {
        std::lock_guard lock(responseMutex);
        // The reply is matched on its fourth byte. A command 09 9A 03 35 … therefore waits for
        // 0x35, and a command shorter than four bytes waits for 0xFF.
        expectedResponseId = command.size() >= 4 ? command[3] : 0xFF;
        // Armed before the write, since the answer can arrive while the write is still returning.
        // An acknowledgement that came before this flag was set would be dropped.
        awaitingResponse = true;
        // Replies left from an earlier command, or queued while nobody waited, would otherwise be
        // returned as this command's answer.
        responseQueue.clear();
    }
    if (!BleBridge::writeCommand(address(), command)) {
        awaitingResponse = false;
        log::info("MacMetricListener: sendCommand — write characteristic failed");
        return failure();
    }
    std::unique_lock lock(responseMutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bleTiming.replyTimeoutMs);
    // The predicate covers a reply queued before the wait began as well as spurious wake-ups. The
    // fixed deadline keeps repeated wake-ups from extending the total time.
    responseCondition.wait_until(lock, deadline, [this] { return !responseQueue.empty(); });
    awaitingResponse = false;
    if (!responseQueue.empty()) {
        // The first queued reply wins. A second one stays in the queue until the next command
        // clears it.
        Bytes first = std::move(responseQueue.front());
        responseQueue.pop_front();
        return {true, std::move(first)};
    }
    lock.unlock();
    log::info("MacMetricListener: sendCommand timed out waiting for response");
    return failure();
}

bool MacBLEListener::writeToCharacteristic(const std::string& uuid, const Bytes& bytes) {
    if (!connected) {
        log::info("MacMetricListener: writeToCharacteristic — not connected");
        return false;
    }
    return BleBridge::writeToCharacteristic(address(), uuid, bytes);
}

bool MacBLEListener::subscribeToCharacteristic(const std::string& uuid) {
    if (!connected) {
        log::info("MacMetricListener: subscribeToCharacteristic — not connected");
        return false;
    }
    log::info("MacMetricListener: subscribing to characteristic");
    return BleBridge::subscribeToCharacteristic(address(), uuid);
}

std::string MacBLEListener::getDiscoveredCharacteristics() { return BleBridge::getDiscoveredCharacteristics(address()); }

bool MacBLEListener::closeAllTransportChannels() {
    log::info("MacMetricListener: closing transport channels");
    const std::string address = this->address();
    bool recordingMetrics = false;
    {
        std::shared_lock lock(connectionsMutex);
        const auto found = connections.find(address);
        if (found != connections.end()) {
            // Both conditions are needed: a metrics session that is merely connected gets no stop
            // command, nor does a recording session of another type.
            recordingMetrics = found->second.options.sessionType == SessionType::Metrics &&
                               found->second.getStatus() == STATUS_RECORDING;
        }
    }
    // Written after the look-up's lock is gone: the close below waits for a
    // notification in progress, which may itself wait for that lock.
    if (recordingMetrics) {
        statusLine(address, "[CMD] stop_session → write char (WriteWithResponse)");
        statusLine(address, writeToCharacteristic(KR28_BLE_WRITE_CHAR_UUID, STOP_SESSION_COMMAND)
                                ? "[CMD] stop_session written ✓"
                                : "[CMD] stop_session write failed");
    }
    // Cleared after the stop command, because writeToCharacteristic refuses to write once
    // `connected` is false. With the flag down, a link-loss report caused by this close is
    // ignored.
    rawStreaming = false;
    connected = false;
    {
        // Taking the lock waits for a callback in progress, so the old callback is not called
        // again after this block.
        std::lock_guard lock(responseMutex);
        dataCallback = nullptr;
    }
    eegProcessor.stopRecording();
    {
        std::lock_guard lock(responseMutex);
        responseQueue.clear();
    }
    responseCondition.notify_all();
    return BleBridge::closeBLEConnection(address);
}

// The client keeps these until its close (here or in the destructor) or
// until a newer owner's open replaces them.
BleNotificationHandler MacBLEListener::notificationHandler() {
    return [this](const std::uint8_t* bytes, int length) {
        // An empty notification ends here, which lets onNotification read its first byte
        // unchecked.
        if (length < 1 || bytes == nullptr) {
            return;
        }
        try {
            onNotification(bytes, length);
        } catch (const std::exception& error) {
            log::info(std::string("Feature callback exception: ") + error.what());
        } catch (...) {
            log::info("Feature callback: unknown exception");
        }
    };
}

BleLinkLostHandler MacBLEListener::linkLostHandler() {
    return [this] {
        try {
            onLinkLost();
        } catch (const std::exception& error) {
            log::info(std::string("MacMetricListener: link loss handling failed: ") + error.what());
        } catch (...) {
            log::info("MacMetricListener: link loss handling failed");
        }
    };
}

void MacBLEListener::onNotification(const std::uint8_t* bytes, int length) {
    log::trace("MacMetricListener: notification received (" + std::to_string(length) + " bytes)");
    // Tested before the length check below, so a two-byte raw block such as AA 01 is still
    // delivered.
    if (bytes[0] == RAW_DATA) {
        deliverRawData(bytes, length);
        return;
    }
    if (length < 3) {
        return;
    }
    const std::string address = this->address();
    if (bytes[0] == KR28_REPLY_PREFIX[0]) {
        if (!beginsWithKR28ReplyPrefix(bytes, static_cast<std::size_t>(length))) {
            return;
        }
        // A bare three-byte prefix has no code. The -1 matches none of the codes below, so it
        // falls through to queueReply.
        const int code = length >= 4 ? bytes[3] : -1;
        if (code == KR28_SENSOR_QUALITY_CODE) {
            std::lock_guard lock(responseMutex);
            // A frame in the middle of a command's wait is dropped.
            if (!awaitingResponse && dataCallback) {
                dataCallback(bytes, length);
            }
            return;
        }
        // The status needs its fifth byte. 09 9A 03 93 01 reports a profile, while the same frame
        // without the 01 is handled as a reply.
        if (length >= 5 && code == CALIBRATION_STATUS) {
            statusLine(address, bytes[4] == 1 ? "calibration profile available" : "calibration profile unavailable");
            return;
        }
        // Code 0x84 is also possible in a reply; the AA FC that follows marks a focus chunk. A
        // chunk cut after these six bytes still goes to the processor and is not mistaken for a
        // reply.
        if (length >= 6 && code == FOCUS_CHUNK && bytes[4] == 0xAA && bytes[5] == 0xFC) {
            handleFocusChunk(address, bytes, length);
            return;
        }
        queueReply(address, bytes, length);
        return;
    }
    if (bytes[0] == 0xFF && bytes[1] == 0x04 && bytes[2] == 0x01) {
        queueAcknowledgement(address, bytes, length);
    }
}

void MacBLEListener::deliverRawData(const std::uint8_t* bytes, int length) {
    // Set even when no callback is registered: it records that the headset sends raw data, not
    // that anybody received it.
    rawStreaming = true;
    std::lock_guard lock(responseMutex);
    if (dataCallback) {
        dataCallback(bytes, length);
    }
}

void MacBLEListener::handleFocusChunk(const std::string& address, const std::uint8_t* bytes, int length) {
    // Yields nothing until a chunk completes a record, so most notifications end here.
    const auto record = eegProcessor.processNotification(bytes, length);
    if (!record) {
        return;
    }
    // The shared lock is held while the streamers handle the packet, which keeps the connection
    // entry from being removed underneath them.
    std::shared_lock lock(connectionsMutex);
    const auto found = connections.find(address);
    if (found != connections.end()) {
        handlePacketWithStreamers(makeFocusPacket(*record, found->second), found->second);
    }
}

void MacBLEListener::queueReply(const std::string& address, const std::uint8_t* bytes, int length) {
    bool queued = false;
    {
        std::lock_guard lock(responseMutex);
        // The order of the tests matters: a three-byte reply has no fourth byte and is accepted
        // before bytes[3] is read. With nobody waiting, any reply is queued; during a wait for
        // 0x35, one with 0x36 is discarded.
        queued = length == 3 || !awaitingResponse || bytes[3] == expectedResponseId;
        if (queued) {
            responseQueue.emplace_back(bytes, bytes + length);
        }
    }
    if (queued) {
        responseCondition.notify_one();
        statusLine(address, "RX: command response queued for sendCommand()");
    } else {
        statusLine(address, "unsolicited notification discarded (awaiting command response)");
    }
}

void MacBLEListener::queueAcknowledgement(const std::string& address, const std::uint8_t* bytes, int length) {
    bool queued = false;
    {
        std::lock_guard lock(responseMutex);
        // Unlike a reply, an acknowledgement nobody waits for is not kept. During a wait it
        // answers whichever command is in flight, since its fourth byte is compared with 0x81
        // alone and not with the expected id.
        queued = awaitingResponse && !(length >= 4 && bytes[3] == REJECTED_ACKNOWLEDGEMENT);
        if (queued) {
            responseQueue.emplace_back(bytes, bytes + length);
        }
    }
    if (queued) {
        responseCondition.notify_one();
        statusLine(address, "ACK received, queued for command response");
    }
}

void MacBLEListener::onLinkLost() {
    // The exchange lets one caller through, so a repeated report, or one that follows a deliberate
    // close, does not fail the connection again.
    if (!connected.exchange(false)) {
        return;  // closed already, or never opened
    }
    rawStreaming = false;
    const std::string address = this->address();
    log::info("MacMetricListener: link lost — the headset disconnected");
    statusLine(address, "BLE link lost — headset disconnected ✗");
    failOnLostLink(address);
    eegProcessor.stopRecording();
}

}  // namespace quenza
