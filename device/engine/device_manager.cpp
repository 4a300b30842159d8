/*
 * Turns the text of a Bluetooth report into a list of devices. The report is fetched through a
 * short-lived cache, split into lines and matched by indentation to find sections, device names
 * and addresses. Each completed entry is then joined with the live connection status and the
 * stored protocol name. Only the report text is cached, so status and protocol are looked up anew
 * on each call. A separate helper creates directories.
 */
#include "device/engine/device_manager.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "device/base/utf8_text.hpp"
#include "device/bluetooth/platform/backend.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/protocol_names.hpp"

namespace quenza {
namespace {

constexpr const char* BLUETOOTH_CONTROLLER = "Bluetooth Controller";
// One nanosecond short of four seconds: with the <= test below, a report aged exactly 4 s is
// fetched again.
constexpr auto CACHE_LIFETIME = std::chrono::nanoseconds(3'999'999'999);

// The report's line layout, read one character at a time: no pattern engine,
// whose backtracking recurses per character and overflows the stack on a
// name of some ten thousand characters.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool indentedBy(const std::string& line, std::size_t count) {
    return line.size() >= count && std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(count), isWhiteSpace);
}

// Six white-space characters, then exactly `title` ("Connected:").
bool isSectionLine(const std::string& line, std::string_view title) {
    return indentedBy(line, 6) && std::string_view(line).substr(6) == title;
}

// Ten white-space characters, a name without a colon, a colon at the end.
bool entryName(const std::string& line, std::string& name) {
    constexpr std::size_t indent = 10;
    // The smallest match is 12 characters: indent, one-letter name, colon. The first colon after
    // the indent must be the last character, so "Address: AA:BB" is no entry. For "Buds:" after
    // ten spaces the size is 15, and the name is the 4 characters from index 10.
    if (line.size() < indent + 2 || !indentedBy(line, indent) || line.find(':', indent) != line.size() - 1) {
        return false;
    }
    name = line.substr(indent, line.size() - indent - 1);
    return true;
}

bool isAddressCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':'; }

// Fourteen white-space characters, "Address:", white space, then the longest
// run of upper-case hexadecimal digits and colons; the rest is ignored.
bool addressOf(const std::string& line, std::string& address) {
    constexpr std::size_t indent = 14;
    constexpr std::string_view label = "Address:";
    if (!indentedBy(line, indent) || std::string_view(line).substr(indent, label.size()) != label) {
        return false;
    }
    std::size_t from = indent + label.size();
    const std::size_t spaceFrom = from;
    while (from < line.size() && isWhiteSpace(line[from])) {
        ++from;
    }
    std::size_t to = from;
    while (to < line.size() && isAddressCharacter(line[to])) {
        ++to;
    }
    // At least one white-space character and one address character are required. Lower-case digits
    // end the run, so "AA:bb" would yield "AA:".
    if (from == spaceFrom || to == from) {
        return false;
    }
    address = line.substr(from, to - from);
    return true;
}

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
    // The lock is held across the fetch, so callers arriving meanwhile wait and then share its
    // result. An empty report never counts as cached and is fetched again next time.
    if (!cachedOutput.empty() && clock() - lastFetchTime <= CACHE_LIFETIME) {
        return cachedOutput;
    }
    std::string output = report->fetch();
    cachedOutput = output;
    lastFetchTime = clock();
    return output;
}

// An entry stays pending until the next entry or the end of the text, because its address follows
// its name. A section line may come in between, so entrySection keeps the section the entry began
// in. Entries without an address are dropped.
void MacDeviceManager::parseDevices(const std::string& output, std::vector<Device>& devices) {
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
    std::string text;
    while (std::getline(lines, line)) {
        if (isSectionLine(line, "Connected:")) {
            section = "Connected";
        } else if (isSectionLine(line, "Not Connected:")) {
            section = "Not Connected";
        } else if (entryName(line, text)) {
            complete();
            name = utf8Prefix(text, DEVICE_NAME_MAX_BYTES);
            // Without this, an entry lacking an address would be listed under the previous
            // device's.
            deviceAddress.clear();
            entrySection = section;
        } else if (addressOf(line, text)) {
            deviceAddress = text;
        }
    }
    complete();
}

void MacDeviceManager::addDevice(std::vector<Device>& devices, const std::string& section, const std::string& name,
                                 const std::string& address) {
    if (name == BLUETOOTH_CONTROLLER) {
        return;
    }
    Device device{address, name, "disconnected", DEFAULT_PROTOCOL, "", section};
    {
        // The status is copied under the shared lock, so the record cannot be erased while it is
        // read. An address without a record stays "disconnected".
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
    // stat follows links, so a link to a directory is accepted. Otherwise mkdir creates just the
    // last path component; a missing parent or a plain file at the path ends in DirectoryError.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    log::info("Creating directory: " + path);
    if (mkdir(path.c_str(), 0777) != 0) {
        // Saved before logging, which may itself change errno.
        const int error = errno;
        log::info("Failed to create directory: " + path);
        throw DirectoryError(error);
    }
}

std::unique_ptr<DeviceManager> createDeviceManager() {
    return std::make_unique<MacDeviceManager>(bluetoothBackend().knownDevices);
}

}  // namespace quenza
