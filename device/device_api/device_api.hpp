#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/bluetooth/device.hpp"
#include "device/base/bytes.hpp"
#include "device/connection/connection_options.hpp"
#include "device/engine/listener.hpp"
#include "device/logging/logger_strategy.hpp"

namespace quenza {

class Connection;
class DeviceManager;
class VeltranaProtocol;

inline constexpr const char* UNEXPECTED_ERROR_PLEASE_TRY_AGAIN = "Unexpected error, please try again";
// A recording that cannot start because its folder refuses new files; the
// folder follows.
inline constexpr const char* RECORDINGS_FOLDER_NOT_WRITABLE = "The recordings folder cannot be written: ";
// A stop whose rows did not all reach the file, in place of "Stopped
// recording": the number of rows lost follows, or the file's path when the
// whole file is gone.
inline constexpr const char* RECORDING_STOPPED_ROWS_LOST =
    "Stopped recording; rows that could not be written to the recording file: ";
inline constexpr const char* RECORDING_STOPPED_FILE_LOST =
    "Stopped recording; the recording file was deleted and could not be made again, so the recording is lost: ";

// The device engine's front door. Its operations run one at a time (the shell
// holds its handle's lock around each call); they alone insert and erase
// connection records.
class DeviceApi {
public:
    virtual ~DeviceApi() = default;
    virtual std::vector<Device> get_devices() = 0;
    virtual std::optional<Device> getDeviceById(const std::string& id) = 0;
    virtual bool connect(const char* deviceId, ConnectionOptions options) = 0;
    virtual bool disconnect(const char* deviceId) = 0;
    virtual bool start_recording(const char* deviceId, const char* directory, const char* sessionName) = 0;
    virtual bool stop_recording(const char* deviceId) = 0;
    virtual bool subscribe(const char* deviceId, std::function<void(const Bytes&)> callback) = 0;
    virtual bool watch_status(const char* deviceId, std::function<void(const DeviceStatusUpdate&)> callback) = 0;
    virtual bool set_module_directory(const std::string& directory) = 0;
    virtual bool set_protocol(const std::string& deviceId, const std::string& protocol) = 0;
    virtual Bytes run_command(const std::string& deviceId, const std::string& command, const Bytes& bytes) = 0;
    virtual bool subscribe_to_device_event(const std::string& deviceId, const std::string& event,
                                           std::function<void(const Bytes&)> callback) = 0;
    virtual bool unsubscribe_from_device_event(const std::string& deviceId, const std::string& event) = 0;
};

class DeviceApiImpl final : public DeviceApi {
public:
    DeviceApiImpl();
    explicit DeviceApiImpl(std::unique_ptr<DeviceManager> deviceManager);
    ~DeviceApiImpl() override;

    std::vector<Device> get_devices() override;
    std::optional<Device> getDeviceById(const std::string& id) override;
    bool connect(const char* deviceId, ConnectionOptions options) override;
    bool disconnect(const char* deviceId) override;
    bool start_recording(const char* deviceId, const char* directory, const char* sessionName) override;
    bool stop_recording(const char* deviceId) override;
    bool subscribe(const char* deviceId, std::function<void(const Bytes&)> callback) override;
    bool watch_status(const char* deviceId, std::function<void(const DeviceStatusUpdate&)> callback) override;
    bool set_module_directory(const std::string& directory) override;
    bool set_protocol(const std::string& deviceId, const std::string& protocol) override;
    Bytes run_command(const std::string& deviceId, const std::string& command, const Bytes& bytes) override;
    bool subscribe_to_device_event(const std::string& deviceId, const std::string& event,
                                   std::function<void(const Bytes&)> callback) override;
    bool unsubscribe_from_device_event(const std::string& deviceId, const std::string& event) override;

    Connection* getConnectionByDeviceId(const std::string& id);
    bool stopRecordingInternal(const std::string& id);
    void removeStreamerByName(const std::string& name, const std::string& id);

    // Pauses of the detach and the recording stop, and those of the
    // listeners made from now on when set; tests shorten them.
    struct Timing {
        int detachPauseMs = 500;
        int recordingStopPauseMs = 500;
        int csvFlushPauseMs = 200;
        std::optional<Listener::Timing> listener;
    };
    Timing timing;

private:
    bool setupLSLStreamer(const Device& device, const VeltranaProtocol& protocol);
    // Detaches every other connection over RFCOMM, as the user would.
    void detachOtherRfcommConnections(const std::string& id);
    bool setupSubscribersStreamer(const std::string& id);
    bool setupPacketLossStreamer(const std::string& id);
    void assignConnectionThread(std::shared_ptr<VeltranaProtocol> protocol, const std::string& id);
    void stopLiveConnection(Connection& connection);
    void sleepMs(int milliseconds) const;

    std::string moduleDirectory;
    std::unique_ptr<DeviceManager> deviceManager;
};

// Removes the record of `id` from the registry and destroys it after the
// registry lock is released, so no thread is joined and no streamer flushed
// under the lock.
void eraseConnection(const std::string& id);

// Stops and joins every connection and empties the registry; for process exit.
void stopAllConnections();

}  // namespace quenza
