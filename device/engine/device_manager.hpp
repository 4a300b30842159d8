#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/bluetooth/device.hpp"
#include "device/bluetooth/platform/known_devices.hpp"

namespace quenza {

// The longest name Bluetooth gives a device; a longer one in the report (an
// alias any local user may set) is cut there, between characters.
inline constexpr std::size_t DEVICE_NAME_MAX_BYTES = 248;

// A folder could not be made; `error` is the system's errno.
class DirectoryError : public std::runtime_error {
public:
    explicit DirectoryError(int error) : std::runtime_error("Failed to create directory"), error(error) {}
    const int error;
};

// The list of headsets the computer knows, and recording folders.
class DeviceManager {
public:
    virtual ~DeviceManager() = default;
    virtual std::vector<Device> devices() = 0;
    // Makes the last folder of the path when it is missing; throws
    // DirectoryError when that fails.
    virtual void createDirectory(const std::string& path) = 0;
};

// Devices from the backend's known-device report, cached for 4 seconds.
// Threads: device API calls, possibly overlapping; `cacheMutex` guards the
// cache for the whole of getSystemProfilerOutput.
class MacDeviceManager final : public DeviceManager {
public:
    using Clock = std::chrono::steady_clock;

    explicit MacDeviceManager(std::shared_ptr<KnownDeviceReport> report,
                              std::function<Clock::time_point()> clock = Clock::now);

    // Throws when the report cannot be produced; the cache then stays as it was.
    std::vector<Device> devices() override;
    void createDirectory(const std::string& path) override;

    std::string getSystemProfilerOutput();
    static void parseDevices(const std::string& output, std::vector<Device>& devices);
    static void addDevice(std::vector<Device>& devices, const std::string& section, const std::string& name,
                          const std::string& address);

private:
    const std::shared_ptr<KnownDeviceReport> report;
    const std::function<Clock::time_point()> clock;
    std::mutex cacheMutex;
    std::string cachedOutput;
    Clock::time_point lastFetchTime{};
};

// The device manager over the process's Bluetooth backend.
std::unique_ptr<DeviceManager> createDeviceManager();

}  // namespace quenza
