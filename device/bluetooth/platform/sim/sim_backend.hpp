#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "device/bluetooth/platform/backend.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/bluetooth/platform/sim/sim_rfcomm.hpp"

namespace quenza::sim {

// The known-device report of the simulated headsets, in the system layout.
std::string knownDeviceReportText(const Config& config);

class SimKnownDevices final : public KnownDeviceReport {
public:
    explicit SimKnownDevices(std::string report) : report_(std::move(report)) {}
    std::string fetch() override { return report_; }

private:
    const std::string report_;
};

// Threads: any; the counters and the scanning flag are atomics.
class SimAuthorization final : public AuthorizationProvider {
public:
    explicit SimAuthorization(int value) : value_(value) {}
    int authorization() override { return value_; }
    void createPermissionCentral() override { ++centralsCreated; }
    // Like a real central, a new one is still determining its state when
    // first asked; powered on after that.
    int centralState() override {
        if (centralsCreated == 0) {
            return 0;
        }
        return stateQueries++ == 0 ? 0 : 5;
    }
    void startScan() override {
        ++scansStarted;
        scanning = true;
    }
    void stopScan() override { scanning = false; }

    void setAuthorization(int value) { value_ = value; }
    std::atomic<int> centralsCreated{0};
    std::atomic<int> scansStarted{0};
    std::atomic<bool> scanning{false};
    std::atomic<int> stateQueries{0};

private:
    std::atomic<int> value_;
};

struct SimBackend {
    BluetoothBackend backend;
    std::shared_ptr<SimRfcomm> rfcomm;
    std::shared_ptr<SimAuthorization> authorization;
};

SimBackend makeSimBackend(const Config& config);

}  // namespace quenza::sim
