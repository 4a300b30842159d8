/*
 * Drives the device library through its C entry points over simulated headsets, and checks the
 * outcome from two sides: the device list is asked for through the handle, while notifications and
 * packets are read from RecordedCallbacks, a process-wide recorder. SimulatedLibrary puts the
 * surroundings in place first and opens the session last, since the session needs an installed
 * Bluetooth backend. Most waiting is done by polling those two sources until a condition holds.
 * The remaining functions parse recorded CSV files and time texts, and count this process's
 * threads and descriptors.
 */
#include "device/testing/api_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "device/device_api/device_api.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/engine/lsl/testing/lsl_reader.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza::testing {

// Throwing here keeps the destructor from running, so a null handle is never passed on to
// device_api_delete.
ApiSession::ApiSession() : handle_(device_api_new()) {
    if (handle_ == nullptr) {
        throw std::runtime_error("device_api_new returned no handle");
    }
}

ApiSession::~ApiSession() {
    stopAllConnections();
    device_api_delete(handle_);
}

// The handle is an untyped pointer, so this cast holds only while device_api_new hands out a
// DeviceApiImpl.
DeviceApiImpl& ApiSession::object() const { return *static_cast<DeviceApiImpl*>(handle_); }

std::string ApiSession::devicesJson() const {
    char* text = nullptr;
    int length = 0;
    if (!device_api_get_devices(handle_, &text, &length)) {
        ADD_FAILURE() << "device_api_get_devices refused the session's handle";
        return "[]";
    }
    // The buffer belongs to the caller: it is copied by the reported length, not up to a
    // terminator, and then freed.
    std::string json(text, static_cast<std::size_t>(length));
    std::free(text);
    return json;
}

// Fetches and parses a fresh device list on each call, which is what lets attach poll it. If an id
// were listed twice, the first entry would win.
std::string ApiSession::status(const std::string& id) const {
    for (const auto& device : nlohmann::json::parse(devicesJson())) {
        if (device["id"] == id) {
            return device["status"];
        }
    }
    return "(absent)";
}

bool ApiSession::attach(const std::string& id, const std::string& options, std::chrono::milliseconds limit) const {
    // A refused connect returns false at once; the wait starts only after the request was
    // accepted.
    return device_api_connect(handle_, id.c_str(), options.c_str()) &&
           waitUntil([&] { return status(id) == "connected"; }, limit);
}

// Static because the recorder is shared by the process: this gives what was recorded since its
// last clear(), whichever session caused it.
std::vector<std::string> ApiSession::notifications() {
    std::vector<std::string> texts;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("notifications")) {
        texts.push_back(nlohmann::json::parse(call.text)["message"]);
    }
    return texts;
}

int ApiSession::notificationCount(const std::string& message) {
    const auto all = notifications();
    return static_cast<int>(std::count(all.begin(), all.end(), message));
}

// One recorded call carries a JSON array of packets, so batches are flattened: calls with 3 and 2
// packets give 5 entries.
std::vector<nlohmann::json> ApiSession::packets(const std::string& id) {
    std::vector<nlohmann::json> all;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("device_data")) {
        if (call.deviceId != id) {
            continue;
        }
        for (auto& packet : nlohmann::json::parse(call.text)) {
            all.push_back(std::move(packet));
        }
    }
    return all;
}

std::size_t packetsOfType(const std::string& type) {
    std::size_t count = 0;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("device_data")) {
        for (const auto& packet : nlohmann::json::parse(call.text)) {
            // A packet without a packetType counts as the empty text instead of throwing.
            count += packet.value("packetType", "") == type ? 1 : 0;
        }
    }
    return count;
}

// The count is taken before waiting, so packets already recorded do not satisfy it: with 12 at the
// start, the 13th makes it true. Clearing the recorder during the wait would upset that baseline.
bool ApiSession::delivers(const std::string& id, std::chrono::milliseconds limit) {
    const std::size_t before = packets(id).size();
    return waitUntil([&] { return packets(id).size() > before; }, limit);
}

namespace {

// The path is ignored, so every manifest request gets the same version. Used when the caller gives
// no manifest function.
CannedResponse publishedFirmware(const std::string&) { return {200, "{\"version\": \"2.1.0\"}", "", 0}; }

}  // namespace

SimulatedLibrary::SimulatedLibrary(std::vector<sim::DeviceConfig> devices, LogLevel logLevel)
    : SimulatedLibrary(std::move(devices), logLevel, fastRfcommTiming()) {}

SimulatedLibrary::SimulatedLibrary(std::vector<sim::DeviceConfig> devices, LogLevel logLevel, RfcommTiming timing,
                                   std::function<CannedResponse(const std::string&)> manifest)
    : manifestServer(manifest ? std::move(manifest) : publishedFirmware), log(RecordingLogger::install(logLevel)) {
    // The order matters: the home, the manifest address and the emptied recorder are ready before
    // the session exists, and the simulated Bluetooth is installed before device_api_new runs.
    useLoopbackOnlyLsl(home);
    setenv("QUENZA_FIRMWARE_MANIFEST_BASE", manifestServer.url("/bucket").c_str(), 1);
    RecordedCallbacks::instance().clear();
    sim::Config config;
    config.devices = std::move(devices);
    bluetooth = std::make_unique<SimBluetooth>(config, timing);
    session = std::make_unique<ApiSession>();
}

// The session goes first, because ending it stops connections that still use the simulated
// headsets. The log sink, manifest server and home outlive both.
SimulatedLibrary::~SimulatedLibrary() {
    session.reset();
    bluetooth.reset();
}

// Splits at every comma without regard to quotes. "a,,b" gives three fields with an empty middle
// one, and an empty line gives one empty field.
std::vector<std::string> splitCsvLine(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = line.find(',', from);
        fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) {
            return fields;
        }
        from = comma + 1;
    }
}

CsvFile readCsv(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CsvFile csv;
    csv.endsWithNewline = !content.empty() && content.back() == '\n';
    std::size_t from = 0;
    bool first = true;
    // A final newline adds no row: "h\n1,2\n" gives the header and one row, as the loop ends once
    // from reaches the size. A file that cannot be opened reads as empty and gives no header or
    // rows.
    while (from < content.size()) {
        const std::size_t end = content.find('\n', from);
        const std::string line = content.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (first) {
            csv.header = splitCsvLine(line);
            first = false;
        } else {
            csv.rows.push_back(splitCsvLine(line));
        }
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    return csv;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error_code overload a missing folder yields the end iterator, hence an empty list
    // rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

long long elapsedMs(const std::string& text) {
    // Filled-in rows ahead of a recording's first frame come before its start.
    static const std::regex pattern(R"((-?)(\d{2,}):(\d{2}):(\d{2})\.(\d{3}))");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        return -1;
    }
    // "01:02:03.456" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 456 = 3723456. Hours may have more
    // than two digits.
    const long long ms = ((std::stoll(match[2]) * 60 + std::stoll(match[3])) * 60 + std::stoll(match[4])) * 1000 +
                         std::stoll(match[5]);
    return match[1].length() > 0 ? -ms : ms;
}

// The whole text has to match, so a trailing Z or zone offset fails. The layout is checked, not
// the range of the digits.
bool isLocalTimeText(const std::string& text) {
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})");
    return std::regex_match(text, pattern);
}

bool isNumberText(const std::string& text) {
    // Without this an empty text would pass: strtod consumes nothing, and its end pointer then
    // equals the end of the text. "1.5x" fails because parsing stops at the x.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

namespace {

// Uses the error_code forms throughout, since threads and descriptors can vanish during the walk;
// an error ends the count instead of throwing.
std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace

std::size_t threadCount() { return entriesIn("/proc/self/task"); }

// The iterator's own descriptor is open while it counts; it is not one of ours.
std::size_t openFileCount() { return entriesIn("/proc/self/fd") - 1; }

}  // namespace quenza::testing
