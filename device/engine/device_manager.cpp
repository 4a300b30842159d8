#include "device/engine/device_manager.hpp"

#include <sys/stat.h>

#include <regex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>

#include "device/bluetooth/platform/backend.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/protocol_names.hpp"

namespace quenza {
namespace {

constexpr const char* BLUETOOTH_CONTROLLER = "Bluetooth Controller";
constexpr auto CACHE_LIFETIME = std::chrono::nanoseconds(3'999'999'999);

}  // namespace

MacDeviceManager::MacDeviceManager(std::shared_ptr<KnownDeviceReport> report, std::function<Clock::time_point()> clock)
    : report(std::move(report)), clock(std::move(clock)) {}

std::vector<Device> MacDeviceManager::devices() {
    std::vector<Device> result;
    parseDevices(getSystemProfilerOutput(), result);
    return result;
}

std::string MacDeviceManager::getSystemProfilerOutput() {
    std::lock_guard lock(cacheMutex);
    if (!cachedOutput.empty() && clock() - lastFetchTime <= CACHE_LIFETIME) {
        return cachedOutput;
    }
    std::string output = report->fetch();
    cachedOutput = output;
    lastFetchTime = clock();
    return output;
}

void MacDeviceManager::parseDevices(const std::string& output, std::vector<Device>& devices) {
    static const std::regex connected(R"(^\s{6}Connected:$)");
    static const std::regex notConnected(R"(^\s{6}Not Connected:$)");
    static const std::regex entry(R"(^\s{10}([^:]+):$)");
    static const std::regex address(R"(^\s{14}Address:\s+([0-9A-F:]+))");

    std::string section;
    std::string name;
    std::string deviceAddress;
    std::string entrySection;
    const auto complete = [&] {
        if (!name.empty() && !deviceAddress.empty() && name != BLUETOOTH_CONTROLLER) {
            addDevice(devices, entrySection, name, deviceAddress);
        }
    };

    std::istringstream lines(output);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, connected)) {
            section = "Connected";
        } else if (std::regex_search(line, notConnected)) {
            section = "Not Connected";
        } else if (std::regex_search(line, match, entry)) {
            complete();
            name = match[1].matched ? match[1].str() : std::string{};
            deviceAddress.clear();
            entrySection = section;
        } else if (std::regex_search(line, match, address)) {
            deviceAddress = match[1].str();
        }
    }
    complete();
}

void MacDeviceManager::addDevice(std::vector<Device>& devices, const std::string& section, const std::string& name,
                                 const std::string& address) {
    if (name == BLUETOOTH_CONTROLLER) {
        return;
    }
    Device device{address, name, "disconnected", PROTOCOL_TOLVAR, "", section};
    {
        std::shared_lock lock(connectionsMutex);
        const auto found = connections.find(address);
        if (found != connections.end()) {
            device.status = found->second.getStatus();
        }
    }
    const auto stored = deviceProtocolMap.find(address);
    if (stored != deviceProtocolMap.end()) {
        device.protocol = stored->second;
    }
    devices.push_back(std::move(device));
}

void MacDeviceManager::createDirectory(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    log::info("Creating directory: " + path);
    if (mkdir(path.c_str(), 0777) != 0) {
        log::info("Failed to create directory: " + path);
        throw std::runtime_error("Failed to create directory");
    }
}

std::unique_ptr<DeviceManager> createDeviceManager() {
    return std::make_unique<MacDeviceManager>(bluetoothBackend().knownDevices);
}

}  // namespace quenza
