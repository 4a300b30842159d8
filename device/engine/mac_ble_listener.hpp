#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "device/bluetooth/veltrana_ble_client.hpp"
#include "device/engine/listener.hpp"
#include "device/protocols/kr28_eeg_processor.hpp"

namespace quenza {

// Notifications of a lost link, for the interface.
inline constexpr const char* BLE_LINK_LOST_MESSAGE = LINK_LOST_MESSAGE;
inline constexpr const char* BLE_LINK_LOST_WHILE_RECORDING_MESSAGE = LINK_LOST_WHILE_RECORDING_MESSAGE;

// The Listener's transport for a KR28 in metric mode over Bluetooth Low
// Energy, through the client registry: sorts the headset's notifications into
// raw data, sensor quality, calibration status, focus-record chunks, replies
// and acknowledgements, and sends one command at a time with its reply wait.
// Threads: the connection thread (set-up, commands), detaching threads
// (session commands, close), the shell's threads (characteristic operations)
// and the client's queue (notifications, link loss). `responseMutex` guards
// the reply queue, the in-flight flag, the reads of the awaited reply in the
// notification path and `dataCallback` (called while held);
// `addressMutex` guards `deviceAddress`. Both are innermost.
class MacBLEListener final : public Listener {
public:
    // Waits; tests shorten them.
    struct BleTiming {
        int replyTimeoutMs = 3000;
        // How long the set-up waits for every service's characteristics before the focus subscription.
        int discoveryWaitMs = 5000;
    };

    explicit MacBLEListener(std::shared_ptr<VeltranaProtocol> protocol);
    // Closes a connection still open, so the client never calls into freed memory.
    ~MacBLEListener() override;

    bool isStreamingRawData() override;
    bool closeAllTransportChannels() override;
    bool writeToCharacteristic(const std::string& uuid, const Bytes& bytes) override;
    bool subscribeToCharacteristic(const std::string& uuid) override;
    std::string getDiscoveredCharacteristics() override;
    bool openDataChannel(const std::string& deviceId, Connection& connection, DataCallback callback) override;
    CommandReply sendCommand(const Bytes& command) override;
    bool openCommandChannel(Connection& connection) override;

    // Names this listener as the owner of the client it opens.
    BleOwner bleOwner() const { return owner; }

    BleTiming bleTiming;

private:
    // The client's handlers; nothing propagates to the client.
    BleNotificationHandler notificationHandler();
    BleLinkLostHandler linkLostHandler();
    void onNotification(const std::uint8_t* bytes, int length);
    void onLinkLost();
    std::string address() const;
    void deliverRawData(const std::uint8_t* bytes, int length);
    void handleFocusChunk(const std::string& address, const std::uint8_t* bytes, int length);
    void queueReply(const std::string& address, const std::uint8_t* bytes, int length);
    void queueAcknowledgement(const std::string& address, const std::uint8_t* bytes, int length);
    CommandReply sendOneCommand(const Bytes& command);

    const BleOwner owner = newBleOwner();
    mutable std::mutex addressMutex;
    std::string deviceAddress;
    DataCallback dataCallback;
    std::atomic<bool> connected{false};
    std::atomic<bool> rawStreaming{false};
    std::atomic<bool> awaitingResponse{false};
    std::atomic<std::uint8_t> expectedResponseId{0xFF};
    std::mutex responseMutex;
    std::condition_variable responseCondition;
    std::deque<Bytes> responseQueue;
    // One command in flight: a second sender waits for the first to end.
    bool commandInFlight = false;
    std::condition_variable commandSlotFree;
    KR28EegProcessor eegProcessor;
};

}  // namespace quenza
