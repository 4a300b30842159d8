#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/base/bytes.hpp"
#include "device/base/command_reply.hpp"
#include "device/connection/timestamped_packet.hpp"

namespace quenza {

// Told to the user when the link to a headset is lost.
inline constexpr const char* LINK_LOST_MESSAGE = "The headset's Bluetooth link was lost. Please attach it again.";
inline constexpr const char* LINK_LOST_WHILE_RECORDING_MESSAGE =
    "The headset's Bluetooth link was lost; the recording was stopped. Please attach it again.";
// Told when the headset refused the link for want of a key: it no longer
// holds its pairing with this computer.
inline constexpr const char* LINK_REFUSED_NOT_PAIRED_MESSAGE =
    "The headset refused the Bluetooth link: it is no longer paired with this computer. Please pair it again in "
    "the system's Bluetooth settings, then attach it again.";

class CommandEventHandler;
class CommandGate;
class Connection;
class Packet;
class VeltranaProtocol;

// Where a transport delivers received byte blocks. The transport keeps the
// sink; the listener closes it when it stops reading, after which deliveries
// are dropped instead of queueing without bound or reaching a freed record.
// Threads: transport delivery threads push; the connection thread or the
// destroying thread closes; `mutex` guards the connection pointer.
class RawDataSink {
public:
    explicit RawDataSink(Connection& connection) : connection_(&connection) {}
    void push(const std::uint8_t* bytes, int length);
    void close();
    bool isOpen() const;

private:
    mutable std::mutex mutex_;
    Connection* connection_;
};

// The per-connection engine: set-up, read loop, framing and headset
// commands, over the transport operations that a transport supplies.
// Threads: `init` and the framing run on the connection thread; sendCommand
// is also called from the battery polling thread, a detaching thread and the
// command handler. A derived transport must call stopBackgroundWork() first in
// its destructor, so the polling thread never calls into a destroyed transport.
class Listener {
public:
    using DataCallback = std::function<void(const std::uint8_t* bytes, int length)>;

    explicit Listener(std::shared_ptr<VeltranaProtocol> protocol);
    virtual ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Transport operations.
    virtual bool isStreamingRawData() = 0;
    virtual bool closeAllTransportChannels() = 0;
    virtual bool writeToCharacteristic(const std::string& uuid, const Bytes& bytes);
    virtual bool subscribeToCharacteristic(const std::string& uuid);
    virtual std::string getDiscoveredCharacteristics();
    virtual bool openDataChannel(const std::string& deviceId, Connection& connection, DataCallback callback) = 0;
    virtual CommandReply sendCommand(const Bytes& command) = 0;
    // A set-up command: written only while the gate is open. A transport that
    // can should also end the wait for the reply once the gate closes.
    virtual CommandReply sendSetUpCommand(const Bytes& command, CommandGate& gate);
    virtual bool openCommandChannel(Connection& connection) = 0;
    // Returns once a channel close of the transport has finished its
    // deferred teardown, so a command sent next is not dropped by it.
    virtual void awaitTransportTeardown() {}

    std::shared_ptr<VeltranaProtocol> getProtocol() const { return protocol; }

    // Set-up followed by the read loop, on the connection thread.
    void init(Connection& connection, int unused = 0);
    void initializeCommandEventHandler(const std::string& deviceId, const Connection& connection);
    static void handleIncomingRawData(Connection& connection, const std::uint8_t* bytes, int length);
    bool isCommandResponse(const std::deque<std::uint8_t>& pending) const;
    // One packet to every streamer, outside any burst (Streamer::handlePacket).
    static void handlePacketWithStreamers(const std::shared_ptr<Packet>& packet, Connection& connection);

    // Headset commands.
    void sendStartCommands(Connection& connection);
    bool sendGetAndUpdateClockCommands();
    bool sendEnableRawModeCommand();
    bool sendDisableRawModeCommand();
    bool sendStartSessionCommand();
    bool sendStopSessionCommand();
    bool sendSetCalibrationCommand();
    bool deleteLastSession();
    bool validateDeviceConnectedCount();
    bool validateDeviceBatteryLevel();
    void checkFirmwareUpdate(const std::string& deviceId);
    std::string fetchLatestFirmwareInfo();
    void startBatteryPolling(Connection& connection);
    void stopBatteryPollingThread();

    // The link to the headset of `deviceId` is gone: its attachment becomes
    // "failed" (it stays registered, to be detached or attached again), a
    // set-up still running stops at its next step, a running recording is
    // stopped with everything it holds in its file, and the user is told
    // (`message`, or the link-lost notice). Called on a thread that holds no
    // connectionsMutex; true when a recording was stopped.
    static bool failOnLostLink(const std::string& deviceId, const char* message = nullptr);

    // Stops the polling thread and the data sink; idempotent.
    void stopBackgroundWork();

    // For a detach, after Connection::beginDetach: waits (up to `limit`) until
    // the set-up stands still and the transport's own teardown is over. True
    // when the set-up opened the channel that carries commands, so there is a
    // session to end.
    bool prepareForDetach(std::chrono::milliseconds limit = std::chrono::seconds(1));

    // Pauses of the set-up and polling; tests shorten them.
    struct Timing {
        int rawDataWaitMs = 100;
        int rawDataWaitPauses = 10;
        int commandPauseMs = 100;
        int tolvarChannelSettleMs = 500;
        int pollingPauseMs = 1000;
        int pollingPausesAfterAnswer = 180;
    };
    Timing timing;

private:
    // Started: the start commands went out (on a shared channel: the channel
    // is open and they may follow); Failed: the read loop still runs; Abandoned: `init`
    // returns at once; Cancelled: a detach arrived during the set-up;
    // LinkLost: the link went during the set-up, which ends there.
    enum class SetUpOutcome { Started, Failed, Abandoned, Cancelled, LinkLost };
    // The set-ups of SetUpFamily::CommandChannel and SetUpFamily::SharedChannel.
    SetUpOutcome setUpWithCommandChannel(Connection& connection);
    SetUpOutcome setUpOnSharedChannel(Connection& connection);
    void failConnection(Connection& connection, const std::string& logLine);
    // True (and logged) once a detach, a stop or a lost link has closed the set-up.
    bool setUpMustStop(const Connection& connection) const;
    // How a set-up that had to stop ends.
    SetUpOutcome stoppedOutcome() const { return linkLost ? SetUpOutcome::LinkLost : SetUpOutcome::Cancelled; }
    // Ends a set-up whose link went: "failed" stays, the user was told.
    void endSetUpOnLostLink(Connection& connection);
    // Commands of the set-up go through the connection's gate.
    CommandReply setUpCommand(const Bytes& command);
    void endSetUp();
    // Takes blocks off the byte queue and frames them; the blocks taken until
    // the queue is found empty are one burst (see Streamer::endBurst).
    void readLoop(Connection& connection);
    // Frames one block; its packets go to the streamers as part of the read
    // loop's open burst, so only the read loop calls it.
    void processReadBytes(const TimestampedPacket& block, std::deque<std::uint8_t>& pending, Connection& connection);
    static void handleBurstPacketWithStreamers(const std::shared_ptr<Packet>& packet, Connection& connection);
    static void endBurstOfStreamers(Connection& connection);
    bool sendSessionCommand(const std::string& name, const Bytes& command, bool duringSetUp);
    DataCallback makeDataCallback(Connection& connection);
    void sleepMs(int milliseconds) const;

    std::shared_ptr<VeltranaProtocol> protocol;
    std::unique_ptr<CommandEventHandler> commandEventHandler;
    std::thread batteryPollingThread;
    std::atomic<bool> stopBatteryPolling{false};
    std::atomic<bool> backgroundStopped{false};
    std::mutex sinkMutex;
    std::shared_ptr<RawDataSink> dataSink;

    // The set-up's gate, set when `init` begins; only the connection thread reads it.
    CommandGate* setUpGate = nullptr;
    // Whether the set-up opened the channel that carries commands.
    std::atomic<bool> sessionChannelOpen{false};
    // Set by failOnLostLink before it closes the set-up's gate.
    std::atomic<bool> linkLost{false};
    // `setUpMutex` guards `setUpPhase`; a detach waits on `setUpEnded`.
    enum class SetUpPhase { NotStarted, Running, Over };
    std::mutex setUpMutex;
    std::condition_variable setUpEnded;
    SetUpPhase setUpPhase = SetUpPhase::NotStarted;
};

}  // namespace quenza
