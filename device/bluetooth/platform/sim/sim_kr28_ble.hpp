#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"

namespace quenza {
class SerialQueue;
}

namespace quenza::sim {

// GATT layout of a simulated KR28.
inline constexpr const char* KR28_EEG_SERVICE_UUID = "00001100-D102-11E1-9B23-00025B00A5A6";

// The left and right contact levels (0 to 5) of the sensor-quality frame sent
// in that second of a session.
std::pair<std::uint8_t, std::uint8_t> kr28ContactLevels(Contact contact, std::uint64_t second);

// The services a simulated KR28 serves, in its handle order, with their characteristics.
std::vector<BleServiceInfo> kr28BleServices();
// What it advertises as manufacturer data: the company bytes 9A 09, then the
// six address octets in text order (zeros when `advertiseAddress` is off).
Bytes kr28ManufacturerData(const DeviceConfig& headset);

// The KR28's own side of one BLE link, whoever carries it (the simulated
// centrals, or a GATT application served to BlueZoo): it answers the commands
// written to its write characteristic with notifications (set_calibration also
// with its calibration status) and, while a session runs, notifies a
// sensor-quality frame and a focus record once a second. Of the faults, silent
// commands and the reply delay apply.
// Threads: any caller; the session's timer runs on `timers`. `mutex_` guards
// the session; it is never held while `send` runs.
class Kr28BleHeadset : public std::enable_shared_from_this<Kr28BleHeadset> {
public:
    // Sends one notification on that characteristic after the delay; the
    // carrier drops it when nobody is subscribed.
    using Send = std::function<void(const std::string& characteristicUuid, Bytes value, int delayMs)>;

    static std::shared_ptr<Kr28BleHeadset> create(DeviceConfig headset, SerialQueue& timers, Send send);

    const DeviceConfig& config() const { return headset_; }
    // A write to the write characteristic.
    void commandWritten(const Bytes& command);
    // The link went down: a running session stops (the stored one stays).
    void linkDown();

private:
    Kr28BleHeadset(DeviceConfig headset, SerialQueue& timers, Send send);
    void tick(std::uint64_t session, std::uint64_t second);

    const DeviceConfig headset_;
    SerialQueue& timers_;
    const Send send_;
    std::mutex mutex_;
    std::optional<std::uint64_t> session_;  // the running session's number
    std::uint64_t sessions_ = 0;
    bool storedSession_ = false;
};

}  // namespace quenza::sim
