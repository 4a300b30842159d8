#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/device_library.hpp"

namespace quenza::app {

// One entry of the library's device list, as the interface receives it.
struct Device {
    std::string id;
    std::string name;
    std::string status;
    std::string protocol;
    std::string connection_state;
    std::string os_status;
};
nlohmann::ordered_json toJson(const Device& device);

// The library's device-list text read as `Device` records; throws
// std::runtime_error with the reader's text when an element is not one.
std::vector<Device> parseDeviceList(const std::string& text);

// Writes bytes as the compact JSON array the library reads: "[1,2,255]".
std::string byteArrayJson(const std::vector<std::uint8_t>& bytes);

// Owns the library's device API object. Command threads and the GTK thread
// (window close) call it; `mutex_` serialises every library call made through
// it. Callbacks the library raises meanwhile never take this lock.
class DeviceApiHandle {
public:
    DeviceApiHandle(void* api, const DeviceLibrary& library);
    ~DeviceApiHandle();
    DeviceApiHandle(const DeviceApiHandle&) = delete;
    DeviceApiHandle& operator=(const DeviceApiHandle&) = delete;

    // Operations throw std::invalid_argument for a text with a NUL byte and
    // std::runtime_error with their failure text.
    std::vector<Device> devices();
    bool connect(const std::string& deviceId, const nlohmann::json& options);
    bool disconnect(const std::string& deviceId);
    bool start_recording(const std::string& deviceId, const std::string& path, const std::string& sessionName);
    bool stop_recording(const std::string& deviceId);
    bool set_protocol(const std::string& deviceId, const std::string& protocol);
    void set_module_directory(const std::string& directory);
    std::vector<std::uint8_t> run_command(const std::optional<std::string>& deviceId, const std::string& command,
                                          const std::vector<std::uint8_t>& args);

private:
    void* api_;
    const DeviceLibrary& library_;
    std::mutex mutex_;
};

// Owns the library's logger object. Command threads call it; `mutex_` guards
// the level calls.
class LoggerApiHandle {
public:
    LoggerApiHandle(void* api, const DeviceLibrary& library);
    ~LoggerApiHandle();
    LoggerApiHandle(const LoggerApiHandle&) = delete;
    LoggerApiHandle& operator=(const LoggerApiHandle&) = delete;

    // Throws std::invalid_argument (NUL byte) before any logger is made.
    static std::shared_ptr<LoggerApiHandle> new_with_info(const std::string& version, const std::string& platform,
                                                          const std::string& releaseType, const DeviceLibrary& library);

    std::string get_log_level();
    void set_log_level(const std::string& level);

private:
    void* api_;
    const DeviceLibrary& library_;
    std::mutex mutex_;
};

}  // namespace quenza::app
