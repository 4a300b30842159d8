#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device/bluetooth/bluetooth_client.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/logging/log_level.hpp"
#include "device/testing/loopback_http_server.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
class DeviceApiImpl;
}
namespace quenza::testing {
class RecordingLogger;
}

// The device library driven through its flat entry points, as the shell
// drives it, with the recording emit_* callbacks on the other side.
namespace quenza::testing {

class ApiSession {
public:
    // device_api_new; the process's backend must already be installed.
    ApiSession();
    // Stops every connection, then device_api_delete.
    ~ApiSession();
    ApiSession(const ApiSession&) = delete;
    ApiSession& operator=(const ApiSession&) = delete;

    void* handle() const { return handle_; }
    // The object behind the handle, for the pauses tests shorten.
    DeviceApiImpl& object() const;

    // The device list; a failed call fails the test and gives "[]".
    std::string devicesJson() const;
    // The device's status in the device list; "(absent)" when it is not listed.
    std::string status(const std::string& id) const;
    // Connects and waits until the status is "connected".
    bool attach(const std::string& id, const std::string& options,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Message texts of every notification so far, in order.
    static std::vector<std::string> notifications();
    static int notificationCount(const std::string& message);
    // Every packet of every "device_data" batch of the device, in order.
    static std::vector<nlohmann::json> packets(const std::string& id);
    // Whether more packets of the device reach the interface within the limit.
    static bool delivers(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    void* handle_ = nullptr;
};

struct SimBluetooth;

// One test's whole set-up: a private HOME, liblsl kept on loopback, a
// loopback firmware manifest (so no attach reaches the real host), a
// recording log sink, the simulated headsets and the library over them.
class SimulatedLibrary {
public:
    explicit SimulatedLibrary(std::vector<sim::DeviceConfig> devices, LogLevel logLevel = LogLevel::INFO);
    // With the RFCOMM client's own waits instead of the shortened ones, and
    // optionally another firmware manifest server than one that answers at once.
    SimulatedLibrary(std::vector<sim::DeviceConfig> devices, LogLevel logLevel, RfcommTiming timing,
                     std::function<CannedResponse(const std::string& path)> manifest = {});
    ~SimulatedLibrary();
    SimulatedLibrary(const SimulatedLibrary&) = delete;
    SimulatedLibrary& operator=(const SimulatedLibrary&) = delete;

    void* handle() const { return session->handle(); }

    TempHome home;
    LoopbackHttpServer manifestServer;
    // The log sink, at the level asked for.
    RecordingLogger& log;
    std::unique_ptr<SimBluetooth> bluetooth;
    std::unique_ptr<ApiSession> session;
};

// The packets of this type the library has handed to the host so far, of
// every device.
std::size_t packetsOfType(const std::string& type);

struct CsvFile {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    bool endsWithNewline = false;
};

std::vector<std::string> splitCsvLine(const std::string& line);
CsvFile readCsv(const std::string& path);
// The regular files directly inside the folder, sorted by name.
std::vector<std::string> filesIn(const std::string& folder);
// Milliseconds of an "HH:MM:SS.mmm" elapsed-time text; -1 when it is not one.
long long elapsedMs(const std::string& text);
// Whether the text is a local time "YYYY-MM-DDTHH:MM:SS.mmm".
bool isLocalTimeText(const std::string& text);
// Whether the whole text is a decimal number.
bool isNumberText(const std::string& text);

// Threads and open files of this process (/proc/self/task, /proc/self/fd).
std::size_t threadCount();
std::size_t openFileCount();

}  // namespace quenza::testing
