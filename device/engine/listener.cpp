/*
 * Runs one headset connection from set-up to its end. init closes old channels, sets up by the
 * protocol's family, sends the start commands, settles the status and stays in the read loop. Raw
 * data takes another path: the transport calls the callback from makeDataCallback, which goes
 * through a RawDataSink to the connection until the sink is closed. A detach waits for the set-up
 * in prepareForDetach, and failOnLostLink marks a lost link; the set-up notices both between its
 * steps.
 */
#include "device/engine/listener.hpp"

#include <chrono>
#include <exception>
#include <shared_mutex>

#include "device/engine/command_event_handler.hpp"
#include "device/connection/command_gate.hpp"
#include "device/connection/connection.hpp"
#include "device/connection/streamer.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/engine/streamers/csv_streamer.hpp"
#include "device/base/headset_commands.hpp"
#include "device/engine/notifications.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {
namespace {

// Far more than decoding a queued second of stream takes.
constexpr std::chrono::milliseconds RAW_DATA_DRAIN_LIMIT{5000};

void statusLine(const Connection& connection, const std::string& text) {
    log::device(LogType::Info, connection.deviceId, text);
}

}  // namespace

// The lock is held while the bytes are handled, so close() waits for a push in progress. Bytes
// that come after the close are dropped.
void RawDataSink::push(const std::uint8_t* bytes, int length) {
    std::lock_guard lock(mutex_);
    if (connection_ != nullptr) {
        Listener::handleIncomingRawData(*connection_, bytes, length);
    }
}

// Once this returns, the sink no longer touches the connection, even if the transport still holds
// the callback. Closing twice does no harm.
void RawDataSink::close() {
    std::lock_guard lock(mutex_);
    connection_ = nullptr;
}

bool RawDataSink::isOpen() const {
    std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

Listener::Listener(std::shared_ptr<VeltranaProtocol> protocol)
    : protocol(std::move(protocol)) {}

Listener::~Listener() {
    // The polling stop inside runs only the first time, so a thread that is still joinable after
    // it is stopped separately below.
    stopBackgroundWork();
    if (batteryPollingThread.joinable()) {
        stopBatteryPollingThread();
    }
    // Dropped while the rest of the object still stands: the handler's send callback uses `this`,
    // and the handler was given a reference to the protocol.
    commandEventHandler.reset();
}

// May be called repeatedly, from several endings of init and from the destructor: the exchange
// lets only the first call stop the polling, while closing the sink again changes nothing.
void Listener::stopBackgroundWork() {
    if (!backgroundStopped.exchange(true)) {
        stopBatteryPollingThread();
    }
    std::lock_guard lock(sinkMutex);
    if (dataSink) {
        dataSink->close();
    }
}

// Returns whether a recording was running. For an id that is not in the registry nothing is
// marked, but the user is still told and the result is false.
bool Listener::failOnLostLink(const std::string& deviceId, const char* message) {
    bool wasRecording = false;
    StreamerList removed;
    {
        // Held while `connection` is in use, so that no holder of the exclusive lock can remove
        // the entry meanwhile.
        std::shared_lock lock(connectionsMutex);
        const auto found = connections.find(deviceId);
        if (found != connections.end()) {
            Connection& connection = found->second;
            // What the headset sent before the link went reaches the
            // streamers (and a recording's file) before the loss is told.
            connection.closeRawData(RAW_DATA_DRAIN_LIMIT);
            {
                std::lock_guard state(connection.stateMutex);
                // The old status must be read before it is overwritten, and under one lock, or a
                // recording starting in between would be missed. init looks at `linkLost` when its
                // own change to "connected" is refused.
                wasRecording = connection.status == STATUS_RECORDING;
                connection.status = std::string(STATUS_FAILED);
                if (connection.listener) {
                    connection.listener->linkLost = true;
                }
            }
            // A set-up still running sends, opens and reports nothing more.
            connection.setUpGate.close();
            if (wasRecording) {
                // What the recording holds reaches its file, and its streamer goes.
                for (const auto& streamer : connection.streamersSnapshot()) {
                    // One streamer failing to flush is logged, and the others still get their
                    // turn.
                    try {
                        streamer->flush();
                    } catch (const std::exception& error) {
                        log::info(std::string("Error flushing streamer: ") + error.what());
                    }
                }
                removed = connection.removeStreamersNamed(CSV_STREAMER_NAME);
            }
        }
    }
    removed.clear();  // the CSV streamer closes its file here, with no lock held
    // A message from the caller wins; otherwise the text depends on whether a recording was cut
    // off.
    notifyError(message != nullptr ? message : wasRecording ? LINK_LOST_WHILE_RECORDING_MESSAGE : LINK_LOST_MESSAGE);
    return wasRecording;
}

// Defaults for a transport without access to characteristics: both requests report failure and the
// list is an empty JSON array.
bool Listener::writeToCharacteristic(const std::string&, const Bytes&) { return false; }
bool Listener::subscribeToCharacteristic(const std::string&) { return false; }
std::string Listener::getDiscoveredCharacteristics() { return "[]"; }

void Listener::sleepMs(int milliseconds) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A listener has one sink, made on the first call; later calls return callbacks to that same sink.
// Each callback shares ownership, so late bytes meet a closed sink rather than a destroyed one.
Listener::DataCallback Listener::makeDataCallback(Connection& connection) {
    std::lock_guard lock(sinkMutex);
    if (!dataSink) {
        dataSink = std::make_shared<RawDataSink>(connection);
    }
    return [sink = dataSink](const std::uint8_t* bytes, int length) { sink->push(bytes, length); };
}

void Listener::initializeCommandEventHandler(const std::string& deviceId, const Connection& connection) {
    if (commandEventHandler) {
        log::info("Resetting existing CommandEventHandler");
        // Assignment alone would build the new handler before destroying the old one; the reset
        // keeps the two from existing at the same time.
        commandEventHandler.reset();
    }
    log::info("Creating new CommandEventHandler");
    commandEventHandler = std::make_unique<CommandEventHandler>(
        *protocol,
        [this](const Bytes& command) {
            // A command that cannot be sent is only logged: the handler gets no word of the
            // failure.
            if (!sendCommand(command).first) {
                log::info("Failed to send command via event bus");
            }
        },
        deviceId, &connection);
    log::info("CommandEventHandler successfully initialized");
}

// The set-up calls this between its steps; it interrupts nothing itself, so a step already running
// must return first.
bool Listener::setUpMustStop(const Connection& connection) const {
    if (!connection.setUpCancelled()) {
        return false;
    }
    log::info(linkLost ? "The link was lost during set-up, stopping the set-up"
                       : "Detach requested during set-up, stopping the set-up");
    return true;
}

// Ends the phase first, so that a waiting detach can go on. Status and user notice are not touched
// here: failOnLostLink has already marked the connection failed when it sets `linkLost`, and it
// tells the user itself.
void Listener::endSetUpOnLostLink(Connection& connection) {
    endSetUp();
    log::info("Attach failed: the link to the headset was lost during set-up");
    statusLine(connection, "connection failed");
    stopBackgroundWork();
}

CommandReply Listener::sendSetUpCommand(const Bytes& command, CommandGate& gate) {
    // With the gate closed nothing is sent, and the caller gets the same kind of answer as for a
    // failed command: false and no bytes.
    if (gate.isClosed()) {
        return {false, {}};
    }
    return sendCommand(command);
}

CommandReply Listener::setUpCommand(const Bytes& command) {
    // Without a gate, which init supplies, there is no set-up to cancel and the command goes out
    // directly.
    return setUpGate == nullptr ? sendCommand(command) : sendSetUpCommand(command, *setUpGate);
}

// The phase changes under the mutex the waiter uses, so prepareForDetach cannot miss the wake-up.
// A second call is harmless, which the error path in init relies on.
void Listener::endSetUp() {
    {
        std::lock_guard lock(setUpMutex);
        setUpPhase = SetUpPhase::Over;
    }
    setUpEnded.notify_all();
}

// Only waits; it does not cancel the set-up. When the limit passes, the detach goes on regardless.
// The result is `sessionChannelOpen`, which the set-up turns on once its first channel opens.
bool Listener::prepareForDetach(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(setUpMutex);
        // A set-up not begun yet sees the closed gate first and does nothing.
        if (!setUpEnded.wait_for(lock, limit, [this] { return setUpPhase != SetUpPhase::Running; })) {
            log::info("The set-up is still running; detaching anyway");
        }
    }
    awaitTransportTeardown();
    return sessionChannelOpen;
}

// For a channel that could not be opened: the callers then return Abandoned, which makes init stop
// without entering the read loop.
void Listener::failConnection(Connection& connection, const std::string& logLine) {
    log::info(logLine);
    connection.setStatus("failed");
    statusLine(connection, "connection failed");
    notifyError(DETACH_AND_TRY_AGAIN_ERROR);
}

// What follows depends on the outcome. Abandoned and LinkLost return early, Cancelled skips to the
// closing steps, and Failed marks the connection failed but still enters the read loop. Started
// leads to "connected" unless the status has moved on meanwhile.
void Listener::init(Connection& connection, int /*unused*/) {
    {
        // Phase and gate are set before anything is sent, so a detach finds a running set-up to
        // wait for and setUpCommand finds the gate.
        std::lock_guard lock(setUpMutex);
        setUpPhase = SetUpPhase::Running;
        setUpGate = &connection.setUpGate;
    }
    initializeCommandEventHandler(connection.deviceId, connection);
    const SetUpFamily family = protocol->traits().setUp;
    const bool sharedChannel = family == SetUpFamily::SharedChannel;
    // Stays Failed when the protocol's family matches neither branch below.
    SetUpOutcome outcome = SetUpOutcome::Failed;
    // A detach that came first: nothing of the transport is touched.
    if (setUpMustStop(connection)) {
        outcome = stoppedOutcome();
    } else {
        if (closeAllTransportChannels()) {
            log::info("All channels were successfully closed");
        } else {
            log::info("There was an issue closing the channels");
        }
        if (setUpMustStop(connection)) {
            outcome = stoppedOutcome();
        } else if (family == SetUpFamily::CommandChannel) {
            outcome = setUpWithCommandChannel(connection);
        } else if (sharedChannel) {
            outcome = setUpOnSharedChannel(connection);
        }
    }
    // On a shared channel the start commands go in the final stage: the set-up ends there.
    if (outcome != SetUpOutcome::Started || !sharedChannel) {
        endSetUp();
    }
    if (outcome == SetUpOutcome::Abandoned) {
        stopBackgroundWork();
        return;
    }
    if (outcome == SetUpOutcome::LinkLost) {
        endSetUpOnLostLink(connection);
        return;
    }

    if (outcome != SetUpOutcome::Cancelled) {
        try {
            notifyInfo("Attaching to device...");
            bool started = outcome == SetUpOutcome::Started && !sharedChannel;
            if (sharedChannel && outcome == SetUpOutcome::Started) {
                // Has its own catch so that a failure here becomes `started = false` and still
                // reaches endSetUp below; a waiting detach is then released at once.
                try {
                    sendStartCommands(connection);
                    log::info("Tolvar/Pexa protocol: Start commands sent successfully");
                    started = true;
                } catch (const std::exception& error) {
                    log::info(std::string("Tolvar/Pexa protocol: Failed to send start commands: ") + error.what());
                    started = false;
                }
                endSetUp();
            }
            // The link may have gone while the start commands ran; this must be known before the
            // status is judged, or the loss would be logged as failed start commands.
            if (linkLost) {
                endSetUpOnLostLink(connection);
                return;
            }
            if (!started) {
                connection.setStatus("failed");
                log::info("Start commands were not successful");
            } else if (connection.setStatusUnless({STATUS_RECORDING, STATUS_STOPPED, STATUS_FAILED}, "connected")) {
                statusLine(connection, "Device connected");
            } else if (linkLost) {
                // The link went after the check above: failOnLostLink wrote "failed", which is why
                // the change to "connected" was refused.
                endSetUpOnLostLink(connection);
                return;
            } else {
                // A shared-channel model reads "connected" from early in its start
                // commands, so a recording may already run: never undo it;
                // and an attach that failed stays failed.
                const std::string status = connection.getStatus();
                if (status == STATUS_FAILED) {
                    log::info("The attach failed during set-up; the status stays 'failed'");
                } else {
                    log::info("Recording already started; the status stays '" + status + "'");
                    statusLine(connection, "Device connected");
                }
            }
        } catch (const std::exception&) {
            // The exception may have come before the set-up was ended; without this call a detach
            // would wait for its full limit.
            endSetUp();
            connection.setStatus("failed");
            log::info("Failed to initialize connection");
            notifyError(DETACH_AND_TRY_AGAIN_ERROR);
            stopBackgroundWork();
            return;
        }
        readLoop(connection);
    }
    // After the loop nothing reads the queue any more.
    {
        // From here on late bytes from the transport are dropped and no longer reach the
        // connection.
        std::lock_guard lock(sinkMutex);
        if (dataSink) {
            dataSink->close();
        }
    }
    statusLine(connection, "disconnected");
    log::info("Listener thread stopped.");
}

// After each step that may take long, the set-up asks whether it must stop before it judges the
// step's result. A step that failed because of a detach or a lost link is thus not reported to the
// user as a fault of the headset.
Listener::SetUpOutcome Listener::setUpWithCommandChannel(Connection& connection) {
    try {
        log::info("Opening channel for sending commands...");
        statusLine(connection, "Opening command channel…");
        if (!openCommandChannel(connection)) {
            if (setUpMustStop(connection)) {
                return stoppedOutcome();
            }
            failConnection(connection, "Command channel connection could not be established");
            return SetUpOutcome::Abandoned;
        }
        // Set before the next stop check: a detach that ends the set-up right here must still
        // learn from prepareForDetach that a channel is open.
        sessionChannelOpen = true;
        statusLine(connection, "Command channel open ✓");
        if (setUpMustStop(connection)) {
            return stoppedOutcome();
        }
        log::info("Opening channel for receiving raw data...");
        statusLine(connection, "Opening data channel…");
        if (!openDataChannel(connection.deviceId, connection, makeDataCallback(connection))) {
            if (setUpMustStop(connection)) {
                return stoppedOutcome();
            }
            failConnection(connection, "Raw data channel connection could not be established");
            return SetUpOutcome::Abandoned;
        }
        statusLine(connection, "Data channel open ✓");

        // Waits at most rawDataWaitPauses times rawDataWaitMs, and ends early once data flows; 3
        // pauses of 100 ms, say, would make about 300 ms. Silence is no error: it means that the
        // start commands are sent below.
        for (int pauses = 0; !isStreamingRawData() && pauses < timing.rawDataWaitPauses; ++pauses) {
            if (setUpMustStop(connection)) {
                return stoppedOutcome();
            }
            sleepMs(timing.rawDataWaitMs);
        }
        if (setUpMustStop(connection)) {
            return stoppedOutcome();
        }

        if (connection.options.connectionType == ConnectionType::BLE) {
            statusLine(connection, "Metric session: skipping Raw validate commands");
        } else {
            statusLine(connection, "Checking connected-device count…");
            const bool countOk = validateDeviceConnectedCount();
            // Checked before `countOk` is used, so a check cut short by a detach raises no warning
            // about another machine.
            if (setUpMustStop(connection)) {
                return stoppedOutcome();
            }
            if (countOk) {
                statusLine(connection, "Connected-device count OK ✓");
            } else {
                log::info("Device connected to multiple machines");
                statusLine(connection, "⚠ Headset is connected to another machine");
                // Neither this warning nor the one for the battery ends the set-up; both only
                // inform the user.
                notifyWarning(
                    "Your headset is connected to another machine. If you do not see any data, disconnect it there, "
                    "detach, and try again.");
            }
            statusLine(connection, "Checking battery level…");
            const bool batteryOk = validateDeviceBatteryLevel();
            if (setUpMustStop(connection)) {
                return stoppedOutcome();
            }
            if (batteryOk) {
                statusLine(connection, "Battery level OK ✓");
            } else {
                log::info("Device does not have minimum battery level");
                statusLine(connection, "⚠ Battery level is low");
                notifyWarning("Your headset's battery is low");
            }
        }
        if (setUpMustStop(connection)) {
            return stoppedOutcome();
        }

        statusLine(connection, "Checking firmware version…");
        // Caught here because the outer catch would turn a failed firmware check into a failed
        // set-up; the check is optional.
        try {
            checkFirmwareUpdate(connection.deviceId);
            statusLine(connection, "Firmware check complete ✓");
        } catch (const std::exception& error) {
            log::info(std::string("Exception checking firmware update: ") + error.what());
            statusLine(connection, std::string("Firmware check skipped: ") + error.what());
        }
        if (setUpMustStop(connection)) {
            return stoppedOutcome();
        }

        // Asked anew, since the headset may have begun to stream during the checks after the wait
        // above.
        if (isStreamingRawData()) {
            log::info("Device is already streaming raw data, it is not necessary to send start commands");
        } else {
            log::info("Device is not streaming raw data, proceeding to send start commands");
            statusLine(connection, "Sending start commands…");
            sendStartCommands(connection);
        }
        if (setUpMustStop(connection)) {
            return stoppedOutcome();
        }
        return SetUpOutcome::Started;
    } catch (const std::exception& error) {
        // Reached by an exception from any step above, not only from the start commands. init then
        // marks the connection failed.
        log::info(std::string("Failed to send start commands: ") + error.what());
        return SetUpOutcome::Failed;
    }
}

// Started means only that the channel is open and the polling begun: init sends the start commands
// for this family afterwards and ends the set-up after them.
Listener::SetUpOutcome Listener::setUpOnSharedChannel(Connection& connection) {
    try {
        log::info("Tolvar/Pexa protocol: Opening data channel for both commands and data...");
        // One channel carries both commands and data: without it nothing can work.
        if (!openDataChannel(connection.deviceId, connection, makeDataCallback(connection))) {
            if (setUpMustStop(connection)) {
                return stoppedOutcome();
            }
            failConnection(connection, "Tolvar/Pexa protocol: Data channel could not be established");
            return SetUpOutcome::Abandoned;
        }
        sessionChannelOpen = true;
        // Lets the new channel settle before the first command. The stop check follows the pause,
        // so a detach during it prevents the battery polling from starting.
        sleepMs(timing.tolvarChannelSettleMs);
        if (setUpMustStop(connection)) {
            return stoppedOutcome();
        }
        startBatteryPolling(connection);
        log::info("Tolvar/Pexa protocol: Data channel opened, proceeding to send start commands");
        return SetUpOutcome::Started;
    } catch (const std::exception& error) {
        log::info(std::string("Tolvar/Pexa protocol: Failed to open data channel: ") + error.what());
        return SetUpOutcome::Failed;
    }
}

}  // namespace quenza
