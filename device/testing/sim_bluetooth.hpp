#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/bluetooth/bluetooth_client.hpp"
#include "device/bluetooth/platform/sim/sim_backend.hpp"
// Tests over the simulated headsets wait on them.
#include "device/testing/wait_until.hpp"

namespace quenza::testing {

// Lines the RFCOMM client wrote to the system log, kept for tests.
class SystemLogLines {
public:
    SystemLogLines();
    ~SystemLogLines();
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    int count(const std::string& line) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Fast waits for client tests: the same counts, shorter pauses.
RfcommTiming fastRfcommTiming();

class BluezTestWorld;

inline constexpr const char* REAL_STACK_WORLD = "real";

// A simulated backend installed as the process's backend, with the bridge's
// client made over it. With QUENZA_TEST_BLUEZ_WORLD set, the same headsets
// are reached through the BlueZ backend instead (BlueZoo for the devices,
// the headsets served over UNIX sockets for RFCOMM).
struct SimBluetooth {
    explicit SimBluetooth(sim::Config config, RfcommTiming timing = fastRfcommTiming());
    ~SimBluetooth();
    sim::SimBackend sim;
    std::unique_ptr<BluezTestWorld> bluez;
    BluetoothBackend realStack;
    std::shared_ptr<BluetoothClient> client;
};

// One simulated headset with test defaults.
sim::DeviceConfig simDevice(sim::Model model, const std::string& address);

}  // namespace quenza::testing
