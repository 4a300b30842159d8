/*
 * Attaches and detaches headsets and keeps one record per device in the shared `connections` map.
 * An attach clears out the old record, settles the protocol, inserts a new record, gives it its
 * streamers, and only then starts the thread that creates and runs the listener. A detach ends the
 * session on the headset while the channels are open, then closes them, joins the thread and
 * erases the record. `connectionsMutex` guards the map alone: record pointers are used after it is
 * released, which relies on the caller serialising the calls. A record may be erased only once its
 * thread has been joined.
 */
#include <climits>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "device/engine/device_manager.hpp"
#include "device/engine/mac_listener.hpp"
#include "device/connection/connection.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/device_api/device_api.hpp"
#include "device/device_api/packet_batch_json.hpp"
#include "device/base/headset_commands.hpp"
#include "device/engine/listener.hpp"
#include "device/engine/notifications.hpp"
#include "device/base/shell_callbacks.hpp"
#include "device/engine/streamers/batch_emitter.hpp"
#include "device/engine/streamers/lsl_streamer.hpp"
#include "device/engine/streamers/packet_loss_streamer.hpp"
#include "device/engine/streamers/subscribers_streamer.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"

namespace quenza {
namespace {

// The session-ending steps of a detach go to the device's own log through here, next to the
// general log::info lines.
void statusLine(const std::string& id, const std::string& text) { log::device(LogType::Info, id, text); }

}  // namespace

// Unlinks the record under the lock and destroys it after the lock is released, so a slow or
// re-entrant destructor cannot block other users of the map. The record's thread must have been
// joined before: destroying a joinable std::thread ends the process. An unknown id yields an empty
// node and nothing happens.
void eraseConnection(const std::string& id) {
    // Declared outside the locked block so that it outlives the lock.
    std::map<std::string, Connection>::node_type removed;
    {
        std::unique_lock lock(connectionsMutex);
        removed = connections.extract(id);
    }
    // The record (its thread, listener and streamers) goes here, unlocked.
}

// Stops every connection for process exit. The ids are copied under the lock and the work is done
// without it, because joining a thread or erasing a record while holding the lock could deadlock.
// It sends no session command itself, unlike disconnect.
void stopAllConnections() {
    std::vector<std::string> ids;
    {
        std::shared_lock lock(connectionsMutex);
        for (const auto& [id, connection] : connections) {
            ids.push_back(id);
        }
    }
    // Each id is looked up again, since its record may have gone after the ids were copied.
    for (const auto& id : ids) {
        Connection* connection = nullptr;
        {
            std::shared_lock lock(connectionsMutex);
            const auto found = connections.find(id);
            connection = found == connections.end() ? nullptr : &found->second;
        }
        if (connection == nullptr) {
            continue;
        }
        // The stop is requested before the channels close, so it is already in place when the
        // connection's thread notices the closing.
        connection->requestStop();
        if (auto listener = connection->getListener()) {
            listener->closeAllTransportChannels();
        }
        // Exit can run on a connection's own thread, and a thread that joins itself gets a
        // std::system_error.
        if (connection->connectionThread.joinable() &&
            connection->connectionThread.get_id() != std::this_thread::get_id()) {
            connection->connectionThread.join();
        }
        eraseConnection(id);
    }
}

DeviceApiImpl::DeviceApiImpl() : DeviceApiImpl(createDeviceManager()) {}

// Takes ownership of the manager, which lets a caller supply another one than
// createDeviceManager() makes.
DeviceApiImpl::DeviceApiImpl(std::unique_ptr<DeviceManager> manager) : deviceManager(std::move(manager)) {
    // The logger may not exist yet: the shell creates the device API first.
    std::cout << "DeviceApiImpl initialized" << std::endl;
}

DeviceApiImpl::~DeviceApiImpl() { std::cout << "DeviceApiImpl destroyed" << std::endl; }

// Blocks the calling thread, so the pauses in disconnect and stopRecordingInternal lengthen those
// calls by the same time.
void DeviceApiImpl::sleepMs(int milliseconds) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Asks the manager on each call; no list is kept here.
std::vector<Device> DeviceApiImpl::get_devices() { return deviceManager->devices(); }

// Searches a freshly fetched list and returns a copy, so the result stays valid after the list is
// gone. With duplicate ids the first one wins.
std::optional<Device> DeviceApiImpl::getDeviceById(const std::string& id) {
    log::debug("Getting device");
    for (const auto& device : get_devices()) {
        if (device.id == id) {
            return device;
        }
    }
    return std::nullopt;
}

// The pointer is used after the lock is released. That works because std::map nodes stay in place
// while other entries come and go; it dangles once this id is erased. A missing id is logged as an
// error, so code for which absence is normal searches the map directly.
Connection* DeviceApiImpl::getConnectionByDeviceId(const std::string& id) {
    std::shared_lock lock(connectionsMutex);
    const auto found = connections.find(id);
    if (found == connections.end()) {
        log::info("ERROR: Device not found in connections");
        return nullptr;
    }
    return &found->second;
}

// The thread must be joinable and must not be the calling one, or join() throws; connect checks
// the first. The join has no time limit, so it returns only when the listener's thread has ended.
void DeviceApiImpl::stopLiveConnection(Connection& connection) {
    connection.requestStop();
    if (auto listener = connection.getListener()) {
        listener->closeAllTransportChannels();
    }
    connection.connectionThread.join();
}

// Returns true once the connection's thread has started, not once the headset is attached. When a
// streamer cannot be set up, the new record stays in the map as failed and without a thread; the
// next connect or disconnect of the same id removes it.
bool DeviceApiImpl::connect(const char* deviceIdText, ConnectionOptions options) {
    try {
        // The text must not be null, since a std::string is built straight from it.
        const std::string id = deviceIdText;
        const std::optional<Device> device = getDeviceById(id);
        if (!device) {
            std::cerr << "Device not found: " << id << std::endl;
            notifyError(DETACH_AND_TRY_AGAIN_ERROR);
            return false;
        }

        // Searched directly rather than through getConnectionByDeviceId, so a first attach does
        // not log a missing record as an error.
        Connection* previous = nullptr;
        {
            std::shared_lock lock(connectionsMutex);
            const auto found = connections.find(id);
            previous = found == connections.end() ? nullptr : &found->second;
        }
        if (previous != nullptr) {
            // A running recording is closed properly before its connection goes.
            if (previous->getStatus() == STATUS_RECORDING) {
                log::info("connect: device is recording, stopping the recording before re-connecting");
                stopRecordingInternal(id);
            }
            // A thread whose function has returned is still joinable until someone joins it, so
            // this also covers an attach that ended by itself. It is false only when the earlier
            // attach never got as far as starting its thread.
            if (previous->connectionThread.joinable()) {
                log::info("connect: found live thread for device, stopping it before re-connecting");
                stopLiveConnection(*previous);
            }
            // The old record has to go before the new one is made: try_emplace leaves an existing
            // entry as it is, and the old options and streamers would be kept.
            eraseConnection(id);
        }

        // The override is stored, not just used once. After an attach with "ProtocolKR28", a later
        // attach with an empty protocol uses "ProtocolKR28" again.
        if (!options.protocol.empty()) {
            log::info("connect: overriding protocol for device to '" + options.protocol + "'");
            deviceProtocolMap[id] = options.protocol;
        }
        log::debug("Using device");
        const auto stored = deviceProtocolMap.find(device->id);
        const std::shared_ptr<VeltranaProtocol> protocol =
            makeProtocol(stored == deviceProtocolMap.end() ? DEFAULT_PROTOCOL : stored->second);

        // Returns only after the other RFCOMM connections have been detached, so their channels
        // are released before this attach's thread starts.
        if (usesRfcommTransport(protocol->name(), options.connectionType)) {
            detachOtherRfcommConnections(id);
        }

        log::info("Initiating connection");
        {
            std::unique_lock lock(connectionsMutex);
            // The empty thread is a placeholder that assignConnectionThread fills once the
            // streamers are in the record.
            connections.try_emplace(id, std::string(STATUS_CONNECTING), id, device->name, options, std::thread{},
                                    std::string());
        }
        log::info(std::string("Interpolation is ") + (options.enableInterpolation ? "enabled" : "disabled"));

        // All three results are worked out before they are combined, so one failure does not skip
        // the other set-ups. With LSL disabled its result counts as success. The streamers are
        // added before the thread starts, so the first packets already find them.
        const bool lslOk = !options.enableLsl || setupLSLStreamer(*device, *protocol);
        const bool subscribersOk = setupSubscribersStreamer(id);
        const bool packetLossOk = setupPacketLossStreamer(id);
        if (lslOk && subscribersOk && packetLossOk) {
            assignConnectionThread(protocol, id);
            log::info("Connection thread assigned");
            return true;
        }
        log::info("There was an error setting up one of the streamers");
        if (Connection* record = getConnectionByDeviceId(id)) {
            record->setStatus(std::string(STATUS_FAILED));
        }
        notifyError(DETACH_AND_TRY_AGAIN_ERROR);
        return false;
    } catch (const std::exception&) {
        notifyError(DETACH_AND_TRY_AGAIN_ERROR);
        return false;
    }
}

// Works in two passes: the ids are gathered under a shared lock, then each is detached without it.
// disconnect takes the same mutex, and exclusively when it erases, so calling it under this lock
// would deadlock.
void DeviceApiImpl::detachOtherRfcommConnections(const std::string& id) {
    std::vector<std::string> others;
    {
        std::shared_lock lock(connectionsMutex);
        for (const auto& [otherId, record] : connections) {
            if (otherId == id) {
                continue;
            }
            const auto listener = record.getListener();
            const auto stored = deviceProtocolMap.find(otherId);
            // The listener's protocol comes first because it is the one in use; set_protocol may
            // have changed the stored name since the attach. The stored name, or else the default,
            // serves while the thread has not yet set a listener.
            const std::string protocolName = listener ? listener->getProtocol()->name()
                                             : stored == deviceProtocolMap.end() ? std::string(DEFAULT_PROTOCOL)
                                                                                 : stored->second;
            // Whatever its status: one still setting up would otherwise finish
            // "connected" on channels that the new attach has closed.
            if (usesRfcommTransport(protocolName, record.options.connectionType)) {
                others.push_back(otherId);
            }
        }
    }
    // The new attach closes every RFCOMM channel: the one it takes them from
    // is detached properly first, its recording stopped and kept, and the
    // user told.
    for (const auto& otherId : others) {
        log::info("connect: the RFCOMM transport goes to another headset; detaching the one that holds it first");
        // The result is not looked at: disconnect tells the user of a failure itself, and the new
        // attach goes on either way.
        disconnect(otherId.c_str());
    }
}

// Starts the thread that creates the listener and runs it. A missing record throws, which connect
// turns into a notice and false. The thread holds a raw pointer to the record, valid because
// connect and disconnect join it before they erase. The protocol is shared and the timing copied,
// so the thread never touches this object.
void DeviceApiImpl::assignConnectionThread(std::shared_ptr<VeltranaProtocol> protocol, const std::string& id) {
    log::info("Assigning new listener thread");
    Connection* record = getConnectionByDeviceId(id);
    if (record == nullptr) {
        throw std::runtime_error("connection record missing");
    }
    record->connectionThread = std::thread([protocol, record, listenerTiming = timing.listener] {
        // An exception that left the thread's function would end the process, so both handlers
        // turn it into the failed status.
        try {
            std::shared_ptr<Listener> listener = createListener(protocol, record->options.connectionType);
            if (listenerTiming) {
                listener->timing = *listenerTiming;
            }
            // Published before init runs, so that a detach or a new attach can reach the listener
            // and close its channels while init is still busy.
            record->setListener(listener);
            listener->init(*record, INT_MAX);
        } catch (const std::exception& error) {
            log::info(std::string("Listener thread caught exception: ") + error.what());
            record->setStatus(std::string(STATUS_FAILED));
        } catch (...) {
            log::info("Listener thread caught unknown exception (possibly NSException)");
            record->setStatus(std::string(STATUS_FAILED));
        }
    });
}

// The order matters: the set-up is halted, a recording is stopped, the headset gets its closing
// commands while channels are open, and then the channels close, the thread is joined and the
// record is erased.
bool DeviceApiImpl::disconnect(const char* deviceIdText) {
    try {
        const std::string id = deviceIdText;
        log::info("=== disconnect: Beginning connection cleanup ===");
        Connection* record = getConnectionByDeviceId(id);
        if (record == nullptr) {
            notifyError(UNEXPECTED_ERROR_PLEASE_TRY_AGAIN);
            return false;
        }
        log::debug("Found device in connections");
        // A set-up still running stops here, before this detach's own commands.
        record->beginDetach();
        // The result is ignored: a recording that did not stop cleanly has had its own notice, and
        // the detach continues.
        if (record->getStatus() == STATUS_RECORDING) {
            log::info("Device is currently recording, stopping recording first.");
            stopRecordingInternal(id);
        }
        const std::shared_ptr<Listener> listener = record->getListener();
        if (listener && !listener->prepareForDetach()) {
            log::info("The set-up opened no channel to the headset: no session to end");
        } else if (listener) {
            // A command that throws is only logged, so the channels are still closed and the
            // thread still joined.
            try {
                const ConnectionOptions& options = record->options;
                // Over BLE a metrics session is stopped and then its data is deleted from the
                // headset. Each outcome goes to the device's log, and neither failure holds up the
                // detach.
                if (options.sessionType == SessionType::Metrics && options.connectionType == ConnectionType::BLE) {
                    statusLine(id, "[CMD] Sending stop_session (disconnect)...");
                    statusLine(id, listener->sendStopSessionCommand() ? "[CMD] stop_session: OK"
                                                                      : "[CMD] stop_session: timeout — proceeding");
                    statusLine(id, "[CMD] Cleaning up session data on headset...");
                    statusLine(id, listener->deleteLastSession()
                                       ? "[CMD] Session data deleted ✓"
                                       : "[CMD] Session cleanup failed — data may persist on headset");
                } else if (options.sessionType == SessionType::Metrics) {
                    // On other transports a metrics session is only stopped, with the result not
                    // looked at.
                    listener->sendStopSessionCommand();
                } else {
                    listener->sendDisableRawModeCommand();
                }
            } catch (const std::exception& error) {
                log::info(std::string("Failed to send disable command on disconnect: ") + error.what());
            }
        }
        if (listener) {
            // The channels stay open for this pause after the last command; closing them at once
            // would leave it no time to go out.
            sleepMs(timing.detachPauseMs);
            listener->closeAllTransportChannels();
        }
        record->requestStop();
        // There is no thread to join when the attach failed while setting up its streamers.
        if (record->connectionThread.joinable()) {
            record->connectionThread.join();
        } else {
            log::info("Listener thread has exited.");
        }
        record->setStatus(std::string(STATUS_DISCONNECTED));
        log::info("[STATUS_CHANGE] Device set to 'disconnected' (disconnect method)");
        log::info("Removing connection");
        // The id passed is a reference into the record itself. It stays readable during the
        // extraction because the node is destroyed only when eraseConnection returns; after this
        // line `record` dangles.
        eraseConnection(record->deviceId);
        log::info("=== disconnect: Connection cleanup complete ===");
        notifySuccess("Device was disconnected successfully");
        return true;
    } catch (const std::exception& error) {
        log::info(std::string("Exception in DeviceApi::disconnect: ") + error.what());
    } catch (...) {
        log::info("Unknown exception in DeviceApi::disconnect");
    }
    notifyError(UNEXPECTED_ERROR_PLEASE_TRY_AGAIN);
    return false;
}

// Builds the stream description from the record and the protocol, so the record must already be in
// the map. False makes connect fail the whole attach, not just LSL.
bool DeviceApiImpl::setupLSLStreamer(const Device& device, const VeltranaProtocol& protocol) {
    try {
        log::info("Setting up LSL streaming");
        Connection* record = nullptr;
        {
            std::shared_lock lock(connectionsMutex);
            const auto found = connections.find(device.id);
            record = found == connections.end() ? nullptr : &found->second;
        }
        if (record == nullptr) {
            log::info("Device not found in connection map");
            return false;
        }
        record->addStreamer(std::make_shared<LSLStreamer>(makeStreamInfo(*record, protocol), *record));
        log::info("LSL Stream setup complete");
        return true;
    } catch (const std::exception& error) {
        log::info(std::string("There was an error in the streamer setup: ") + error.what());
        // The session log says why, e.g. every place liblsl was looked for.
        log::device(LogType::Info, device.id, error.what());
        return false;
    }
}

// Builds the path to the host's data callback: the streamer hands over a batch, the emitter
// renders it as JSON, and emit_device_data gets the text. The id is captured by value because the
// callback outlives this call.
bool DeviceApiImpl::setupSubscribersStreamer(const std::string& id) {
    try {
        log::debug("Looking up device in connections");
        Connection* record = getConnectionByDeviceId(id);
        if (record == nullptr) {
            return false;
        }
        log::debug("Found device in connections");
        log::info("Current connection status: " + record->getStatus());
        log::info("Setting up subscribers streamer");
        // The text is rendered on the emitter's thread, off the connection thread.
        auto emitter = std::make_shared<BatchEmitter>(
            packetBatchJson, [id](const std::string& text) { emit_device_data(id.c_str(), text.c_str()); });
        // The send function shares ownership of the emitter, which therefore lives as long as the
        // function does. The batch is moved, not copied, so the streamer must not count on its
        // contents afterwards.
        auto send = SubscribersStreamer::createSendPacketsFunction(
            [emitter = std::move(emitter)](PacketBatch& batch) { emitter->push(std::move(batch)); });
        record->addStreamer(std::make_shared<SubscribersStreamer>(std::move(send), *record));
        log::info("Subscribers streamer setup complete");
        return true;
    } catch (const std::exception& error) {
        log::info(std::string("ERROR: Exception in setupStreamer: ") + error.what());
    } catch (...) {
        log::info("ERROR: Unknown exception in setupStreamer");
    }
    return false;
}

// One streamer serves both the attachment's and the recordings' loss tracking. With both options
// off it adds nothing and returns true, since a false would fail the attach.
bool DeviceApiImpl::setupPacketLossStreamer(const std::string& id) {
    try {
        log::info("Setting up packet loss streamer");
        Connection* record = getConnectionByDeviceId(id);
        if (record == nullptr) {
            return false;
        }
        const ConnectionOptions& options = record->options;
        if (!options.savePacketLossForAttachment && !options.savePacketLossPerRecording) {
            log::info("Packet loss tracking not enabled, skipping packet loss streamer setup");
            return true;
        }
        record->addStreamer(std::make_shared<PacketLossStreamer>(*record));
        if (options.savePacketLossForAttachment) {
            log::info("PacketLossStreamer setup for attachment-level tracking (lslCumulativeCounter)");
        }
        if (options.savePacketLossPerRecording) {
            log::info("PacketLossStreamer setup for per-recording tracking (csvCumulativeCounter)");
        }
        return true;
    } catch (const std::exception& error) {
        log::info(std::string("ERROR: Exception in setupPacketLossStreamerForAttachment: ") + error.what());
    } catch (...) {
        log::info("ERROR: Unknown exception in setupPacketLossStreamerForAttachment");
    }
    return false;
}

// Takes effect at the next attach; a running listener keeps the protocol it was created with. The
// name is not checked here and is first used when connect calls makeProtocol.
bool DeviceApiImpl::set_protocol(const std::string& deviceId, const std::string& protocol) {
    log::debug("Setting protocol for device");
    // Entries are never removed, so only a device that an attach could use
    // gets one: one the system lists or one attached. Any other identifier
    // would only grow the table, by whatever size the caller sends.
    bool attached = false;
    {
        std::shared_lock lock(connectionsMutex);
        attached = connections.find(deviceId) != connections.end();
    }
    // The device list is fetched only when the device is not attached, and an attached one is
    // accepted even if the system no longer lists it.
    if (!attached && !getDeviceById(deviceId)) {
        log::info("Protocol not set: the device is neither listed nor attached");
        return false;
    }
    deviceProtocolMap[deviceId] = protocol;
    log::debug("Protocol updated for device");
    return true;
}

bool DeviceApiImpl::set_module_directory(const std::string& directory) {
    std::cout << "Setting module directory to: " << directory << std::endl;
    moduleDirectory = directory;
    return true;
}

Bytes DeviceApiImpl::run_command(const std::string&, const std::string&, const Bytes&) {
    std::cout << "Running command on device" << std::endl;
    return {};
}

bool DeviceApiImpl::subscribe(const char*, std::function<void(const Bytes&)>) {
    std::cout << "Subscribing to device" << std::endl;
    return true;
}

bool DeviceApiImpl::watch_status(const char*, std::function<void(const DeviceStatusUpdate&)>) {
    std::cout << "Watching status for device" << std::endl;
    return true;
}

bool DeviceApiImpl::subscribe_to_device_event(const std::string&, const std::string&,
                                              std::function<void(const Bytes&)>) {
    std::cout << "Subscribing to event for device" << std::endl;
    return true;
}

bool DeviceApiImpl::unsubscribe_from_device_event(const std::string&, const std::string&) {
    std::cout << "Unsubscribing from event for device" << std::endl;
    return true;
}

}  // namespace quenza
