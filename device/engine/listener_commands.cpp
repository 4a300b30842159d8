// The listener's commands: the start sequence, clock, raw mode, session, calibration, firmware check, battery polling.
#include <chrono>
#include <shared_mutex>
#include <stdexcept>

#include "device/engine/clock_payload.hpp"
#include "device/connection/command_gate.hpp"
#include "device/connection/connection.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/engine/firmware_manifest.hpp"
#include "device/base/headset_commands.hpp"
#include "device/base/http_client.hpp"
#include "device/engine/listener.hpp"
#include "device/engine/notifications.hpp"
#include "device/protocols/reply_readers.hpp"
#include "device/base/shell_callbacks.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {
namespace {

// Writes to the log kept per device id, so the progress of the start sequence can be followed for
// one headset; the plain log::info lines carry no id.
void statusLine(const Connection& connection, const std::string& text) {
    log::device(LogType::Info, connection.deviceId, text);
}

// A KR28 session command is acknowledged when byte 4 of its reply is F1.
bool acknowledged(const CommandReply& reply) { return reply.first && reply.second.size() >= 5 && reply.second[4] == 0xF1; }

// The timezone offset is read at each call, so the payload reflects the computer's setting at that
// moment. The BLE, RFCOMM and Tolvar clock updates share this payload and differ only in the
// command it is attached to.
Bytes clockUpdate(const Bytes& command) {
    return buildCommandWithPayload(command, buildUpdateClockPayload(localTimezoneOffsetMinutes()));
}

// Throws std::out_of_range for an id that is not registered, so a caller never gets a null. The
// shared lock covers the lookup alone: the returned reference outlives it, and guarded fields of
// the connection still need their own mutex.
Connection& registeredConnection(const std::string& deviceId) {
    std::shared_lock lock(connectionsMutex);
    const auto found = connections.find(deviceId);
    if (found == connections.end()) {
        throw std::out_of_range("unordered_map::at: key not found");
    }
    return found->second;
}

}  // namespace

// Picks the sequence by the protocol's set-up family and does nothing for a family other than the
// two handled. It returns no result: failures show in the connection's status, a notification or
// the log. Exceptions are caught in both branches, so none from the commands reaches the caller.
void Listener::sendStartCommands(Connection& connection) {
    const SetUpFamily family = protocol->traits().setUp;
    if (family == SetUpFamily::CommandChannel) {
        try {
            // Checked before any command is written: a connection already stopped becomes "failed"
            // and the user is told.
            if (connection.getStatus() == "stopped") {
                log::info("Session is stopped. Not starting connection.");
                connection.setStatus("failed");
                notifyError(DETACH_AND_TRY_AGAIN_ERROR);
                return;
            }
            // A metrics session has its own path and returns at its end, so the EEG mode and raw
            // mode commands below are not sent for it. It uses the BLE clock commands directly,
            // because sendGetAndUpdateClockCommands would pick the RFCOMM ones for this family.
            if (connection.options.sessionType == SessionType::Metrics) {
                log::info("Metrics session: syncing clock then sending start_session");
                statusLine(connection, "[CMD] Syncing device clock…");
                // The update goes out only if the headset answered the get; the content of that
                // answer is not used. Either way the sequence goes on to the calibration.
                if (setUpCommand(GET_CLOCK_COMMAND_BLE).first) {
                    const bool updated = setUpCommand(clockUpdate(UPDATE_CLOCK_COMMAND_BLE)).first;
                    statusLine(connection, updated ? "[CMD] Clock sync: OK ✓" : "[CMD] Clock sync: TIMEOUT");
                } else {
                    statusLine(connection, "[CMD] Clock GET timed out — proceeding without sync");
                }
                statusLine(connection, "[CMD] Seeding calibration with default population values…");
                // The result only chooses the status text; start_session follows even when the
                // calibration was not acknowledged.
                statusLine(connection, sendSetCalibrationCommand()
                                           ? "[CMD] set_calibration: OK ✓"
                                           : "[CMD] set_calibration: failed — focus accuracy may be reduced");
                statusLine(connection, "[CMD] Sending start_session (connect)...");
                statusLine(connection, sendStartSessionCommand() ? "[CMD] start_session: OK — P2 data flowing"
                                                                 : "[CMD] start_session: failed — check BLE connection");
                return;
            }

            log::info("Sending get_eeg_mode command...");
            statusLine(connection, "[CMD] Sending get_eeg_mode…");
            const CommandReply mode = setUpCommand(GET_EEG_MODE_COMMAND_RFCOMM);
            // Tested before the reply is looked at, so that a command cut short by a detach or a
            // lost link is not reported as a headset timeout.
            if (setUpMustStop(connection)) {
                return;
            }
            // Leaves the headset a gap between commands, 100 ms by default.
            sleepMs(timing.commandPauseMs);
            // Without an answer the mode is unknown and enable_eeg is not sent, but the sequence
            // still continues with the clock and raw mode.
            if (mode.first) {
                log::info("get_eeg_mode command responded successfully");
                statusLine(connection, "[CMD] get_eeg_mode: OK ✓");
                // Enabling is conditional on the reported mode, which spares a command when EEG is
                // already on.
                if (commandIsEnabled(mode.second)) {
                    log::info("EEG is enabled, no need to send enable_eeg command");
                    statusLine(connection, "[CMD] EEG already enabled — skipping enable_eeg");
                } else {
                    log::info("EEG is disabled, sending enable_eeg command");
                    statusLine(connection, "[CMD] EEG disabled — sending enable_eeg…");
                    if (setUpCommand(ENABLE_EEG_COMMAND_RFCOMM).first) {
                        log::info("enable_eeg command responded successfully");
                        statusLine(connection, "[CMD] enable_eeg: OK ✓");
                    } else {
                        log::info("enable_eeg command did not respond successfully");
                        statusLine(connection, "[CMD] enable_eeg: TIMEOUT ✗");
                    }
                }
            } else {
                log::info("get_eeg_mode command did not respond successfully");
                statusLine(connection, "[CMD] get_eeg_mode: TIMEOUT ✗");
            }
            if (setUpMustStop(connection)) {
                return;
            }
            sleepMs(timing.commandPauseMs);
            statusLine(connection, "[CMD] Sending get_clock / update_clock…");
            // The result is not used: a clock that could not be set does not keep raw mode from
            // being requested.
            sendGetAndUpdateClockCommands();
            if (setUpMustStop(connection)) {
                return;
            }
            statusLine(connection, "[CMD] Clock sync complete ✓");
            sleepMs(timing.commandPauseMs);
            // Asked again after the pause, since a detach or a lost link may have arrived during
            // it, and raw mode must not be requested once the set-up has been closed.
            if (setUpMustStop(connection)) {
                return;
            }
            statusLine(connection, "[CMD] Sending enable_raw_mode — this gates EEG data flow…");
            if (sendEnableRawModeCommand()) {
                log::info("enable_raw_mode command responded successfully");
                statusLine(connection, "[CMD] enable_raw_mode: OK ✓ — EEG data should now flow");
            } else {
                log::info("enable_raw_mode command did not respond successfully");
                statusLine(connection, "[CMD] enable_raw_mode: TIMEOUT ✗ — EEG data will NOT flow");
            }
        } catch (...) {
            // Whatever was thrown ends the same way: status "failed" and a notice to the user. The
            // exception is not passed on, so a caller has to look at the status.
            log::info("Exception in sendStartCommands");
            connection.setStatus("failed");
            notifyError(DETACH_AND_TRY_AGAIN_ERROR);
        }
        return;
    }
    if (family == SetUpFamily::SharedChannel) {
        try {
            // An attach that failed meanwhile (its link went) stays failed.
            if (setUpMustStop(connection) || !connection.setStatusUnless({STATUS_FAILED}, "connected")) {
                return;
            }
            log::info("Updated connection status to 'connected'");
            // The status is already "connected" when the clock update goes out, and a failed
            // update leaves it so.
            sleepMs(timing.commandPauseMs);
            sendGetAndUpdateClockCommands();
        } catch (...) {
            // Unlike the command channel branch, this handler leaves the status as it was and only
            // notifies the user.
            log::info("Unknown exception in connection status update");
            notifyError(DETACH_AND_TRY_AGAIN_ERROR);
        }
    }
}

// On a shared channel a single update is sent and its success is the result. Otherwise the clock
// is read first and updated only if that read was answered, so true there means both commands got
// a reply.
bool Listener::sendGetAndUpdateClockCommands() {
    if (protocol->traits().setUp == SetUpFamily::SharedChannel) {
        log::info("Sending update_clock command...");
        // The headset's answer arrives in the data stream and goes to the command handler.
        if (setUpCommand(clockUpdate(UPDATE_CLOCK_COMMAND_TOLVAR)).first) {
            log::info("update_clock command responded successfully - clock handling now done via event bus");
            return true;
        }
        log::info("update_clock command did not respond successfully");
        return false;
    }
    log::info("Sending get_clock command...");
    const CommandReply clock = setUpCommand(GET_CLOCK_COMMAND_RFCOMM);
    if (!clock.first) {
        log::info("get_clock command did not respond successfully");
        return false;
    }
    log::info("get_clock command responded successfully: ");
    // The clock read here is only logged; the update below is built from the computer's side and
    // does not depend on it.
    log::info(parseClockResponse(clock.second, 9));
    log::info("Sending update_clock command");
    const CommandReply update = setUpCommand(clockUpdate(UPDATE_CLOCK_COMMAND_RFCOMM));
    if (!update.first) {
        log::info("update_clock did not respond successfully");
        return false;
    }
    log::info("update_clock command responded successfully:");
    log::info(parseClockResponse(update.second, 9));
    return true;
}

// Any successful reply counts as success; no acknowledgement byte is examined, unlike the session
// commands.
bool Listener::sendEnableRawModeCommand() {
    log::info("Sending enable_raw_mode command...");
    return setUpCommand(ENABLE_RAW_MODE_COMMAND_RFCOMM).first;
}

// Goes through sendCommand rather than the set-up's gate, so it can still be written after a
// detach has closed that gate.
bool Listener::sendDisableRawModeCommand() {
    log::info("Sending disable_raw_mode command...");
    return sendCommand(DISABLE_RAW_MODE_COMMAND_RFCOMM).first;
}

// Part of the set-up, so it is sent through the gate and is held back once the set-up has been
// closed.
bool Listener::sendStartSessionCommand() { return sendSessionCommand("start_session", START_SESSION_COMMAND, true); }

// Belongs to the end of a session, when the gate may already be closed, hence the ungated path.
bool Listener::sendStopSessionCommand() { return sendSessionCommand("stop_session", STOP_SESSION_COMMAND, false); }

// True needs both a reply and F1 in its byte 4. A reply of four bytes, for instance, has no byte 4
// and counts as "failed"; with no reply at all the method returns before an ACK line is logged.
bool Listener::sendSessionCommand(const std::string& name, const Bytes& command, bool duringSetUp) {
    log::info("Sending " + name + " command...");
    const CommandReply reply = duringSetUp ? setUpCommand(command) : sendCommand(command);
    if (!reply.first) {
        return false;
    }
    const bool ok = acknowledged(reply);
    log::info(name + " ACK: " + (ok ? "success" : "failed"));
    return ok;
}

// Judged like a session command, by reply and byte 4, but always sent through the gate, so it is
// usable only as a set-up step.
bool Listener::sendSetCalibrationCommand() {
    log::info("Sending set_calibration command...");
    const CommandReply reply = setUpCommand(SET_CALIBRATION_COMMAND);
    if (!reply.first) {
        return false;
    }
    const bool ok = acknowledged(reply);
    if (!ok) {
        log::debug("set_calibration failed with error code");
    }
    log::info(std::string("set_calibration ACK: ") + (ok ? "success" : "failed"));
    return ok;
}

// Works in two exchanges: it asks for the id of the last session, then sends a delete command
// carrying that id. Both use sendCommand, so the method does not depend on the set-up's gate.
bool Listener::deleteLastSession() {
    log::info("deleteLastSession: fetching session ID from headset...");
    const CommandReply reply = sendCommand(GET_LAST_SESSION_ID_COMMAND);
    // Eight bytes are required because bytes 5 to 7 are read below. The size test stands before
    // the access to byte 4, so a short reply is never indexed.
    if (!reply.first || reply.second.size() < 8 || reply.second[4] != 0xF1) {
        log::info("deleteLastSession: failed to get session ID (timeout or unexpected response)");
        return false;
    }
    // Nothing to delete counts as success, so true does not prove that a session was removed.
    if (reply.second[5] != 1) {
        log::info("deleteLastSession: no session stored on headset — nothing to delete");
        return true;
    }
    // Works on a copy, leaving the shared header constant unchanged. The two id bytes are appended
    // in the order received: a reply with 12 and 34 in bytes 6 and 7 gives the header followed by
    // 12 34.
    Bytes command = DELETE_SESSION_COMMAND_HEADER;
    command.push_back(reply.second[6]);
    command.push_back(reply.second[7]);
    log::debug("deleteLastSession: deleting stored session");
    const bool ok = acknowledged(sendCommand(command));
    log::info(std::string("deleteLastSession: ") + (ok ? "success" : "failed / timeout"));
    return ok;
}

// An unanswered command passes the check, so a silent headset is not turned away for its device
// count. True therefore does not prove that a count was read.
bool Listener::validateDeviceConnectedCount() {
    const CommandReply reply = setUpCommand(GET_CONNECTED_DEVICES_COUNT_COMMAND_RFCOMM);
    if (!reply.first) {
        log::info("validateDeviceConnectedCount: device-count command timed out — skipping check, assuming OK");
        return true;
    }
    return deviceHasMaxDeviceCount(extractCurrentDeviceCount(reply.second));
}

// Follows the same rule as the device count: only a level that was actually received can make the
// check fail.
bool Listener::validateDeviceBatteryLevel() {
    const CommandReply reply = setUpCommand(GET_BATTERY_LEVEL_COMMAND_RFCOMM);
    if (!reply.first) {
        log::info("validateDeviceBatteryLevel: battery command timed out — skipping check, assuming OK");
        return true;
    }
    return deviceHasMinimumBatteryLevel(extractCurrentBatteryLevel(reply.second));
}

// Downloads the manifest first, then asks the headset for its version, stores and announces it,
// and compares the two. Throws std::out_of_range if the device is not registered when looked up;
// headset failures only end the check early.
void Listener::checkFirmwareUpdate(const std::string& deviceId) {
    log::info("Checking firmware version...");
    const std::string latest = latestFirmwareVersion(fetchLatestFirmwareInfo());
    // Looked up after the download, which can take a while, so the entry is the one registered now
    // and not one from before the wait.
    const Connection& connection = registeredConnection(deviceId);
    // Only a command channel answers the version command.
    if (connection.options.connectionType == ConnectionType::BLE ||
        protocol->traits().setUp != SetUpFamily::CommandChannel) {
        log::info("Skipping firmware version command (not supported for this connection type)");
        return;
    }
    const CommandReply reply = setUpCommand(GET_APPLICATION_VERSION_COMMAND_RFCOMM);
    if (!reply.first) {
        log::info("Failed to get firmware version from device");
        return;
    }
    const std::string version = extractVersionStringFromResponse(reply.second);
    // An unreadable version is neither stored nor announced, so an earlier stored value stays.
    if (version.empty()) {
        log::info("Could not parse firmware version from device response");
        return;
    }
    {
        // Looked up afresh because the registry may have changed while the command waited for its
        // reply. The enclosing block releases stateMutex before the shell callback and the
        // notification run.
        Connection& current = registeredConnection(deviceId);
        std::lock_guard lock(current.stateMutex);
        current.firmwareVersion = version;
    }
    emit_firmware_version_update(deviceId.c_str(), version.c_str());
    // Negative means the headset is behind: 1.2.0 on the headset against 1.3.0 in the manifest
    // warns the user. The equal and newer cases are only logged.
    const int comparison = compareVersionStrings(version, latest);
    if (comparison < 0) {
        log::info("Firmware is outdated. Current: " + version + ", Latest: " + latest);
        notifyWarning("Firmware version " + latest + " is available");
    } else if (comparison > 0) {
        log::info(
            "Device firmware is newer than latest public version (probably using a non public release). Current: " +
            version + ", Latest: " + latest);
    } else {
        log::info("Firmware version is up to date: " + version);
    }
    log::info("Firmware version check completed successfully");
}

// Returns the manifest's text, or an empty string when the request failed, was cancelled or got an
// answer other than 2xx.
std::string Listener::fetchLatestFirmwareInfo() {
    // A detach must not wait for a server that does not answer.
    const HttpResponse response = HttpClient::getInstance().get(
        firmwareManifestUrl(), [gate = setUpGate] { return gate != nullptr && gate->isClosed(); });
    log::debug("HTTP Response Status: " + std::to_string(response.statusCode));
    // Only a 2xx answer is a manifest; an error page is not.
    if (!response.ok()) {
        log::debug("Firmware info could not be fetched: " + response.error);
        return {};
    }
    log::debug("Firmware info fetched successfully from S3!");
    log::trace("Firmware info received");
    return response.body;
}

void Listener::startBatteryPolling(Connection& connection) {
    log::info("Starting battery polling for Tolvar device");
    // joinable() stays true for a thread that has ended but was not joined, so polling can start
    // again only after stopBatteryPollingThread.
    if (batteryPollingThread.joinable() || backgroundStopped) {
        // One polling thread per listener, and none once it is shutting down.
        return;
    }
    // An earlier stop leaves the flag set. It must be cleared before the thread starts, or the
    // loop would end at once.
    stopBatteryPolling = false;
    // The thread uses this listener through `this`, so it has to be joined before the listener or
    // its derived transport is destroyed.
    batteryPollingThread = std::thread([this, deviceId = connection.deviceId] {
        log::info("Battery polling thread started - will poll every 3 minutes");
        while (!stopBatteryPolling) {
            // The handlers sit inside the loop: a failed round is logged and retried after one
            // pause, whereas an exception leaving the thread function would terminate the program.
            try {
                log::debug("Sending battery level request...");
                log::trace("Sending battery level command");
                // Only the success flag is looked at; the battery level itself is not read here.
                if (sendCommand(GET_BATTERY_LEVEL_COMMAND_TOLVAR).first) {
                    log::info("Battery level request sent successfully");
                    // The long wait is cut into short pauses, by default 180 of 1000 ms, which
                    // makes 3 minutes. The stop flag is tested between them, so a stop is noticed
                    // after about one second.
                    for (int pause = 0; pause < timing.pollingPausesAfterAnswer && !stopBatteryPolling; ++pause) {
                        sleepMs(timing.pollingPauseMs);
                    }
                } else {
                    // A failed request is tried again after a single pause, not after the full
                    // interval.
                    log::info("Battery level request failed");
                    sleepMs(timing.pollingPauseMs);
                }
            } catch (const std::exception& error) {
                log::info(std::string("Exception in battery polling: ") + error.what());
                sleepMs(timing.pollingPauseMs);
            } catch (...) {
                log::info("Unknown exception in battery polling");
                sleepMs(timing.pollingPauseMs);
            }
        }
        log::info("Battery polling thread stopped");
    });
}

// Blocks until the thread has ended, which can take a pause or a command still in progress. Must
// not be called from the polling thread, which cannot join itself. Without a running thread it
// only sets the flag, so repeated calls do no harm.
void Listener::stopBatteryPollingThread() {
    log::info("Stopping battery polling thread");
    // Set before the join, since the loop ends only on this flag and the join would otherwise wait
    // forever.
    stopBatteryPolling.exchange(true);
    if (batteryPollingThread.joinable()) {
        batteryPollingThread.join();
        log::info("Battery polling thread joined");
    }
}

}  // namespace quenza
