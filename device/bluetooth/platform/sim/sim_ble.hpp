#pragma once

#include <memory>

#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"

namespace quenza::sim {

// Peripheral identifier of a simulated KR28: a fixed UUID text made from its address.
std::string peripheralIdentifierFor(const std::string& address);
// GATT layout of a simulated KR28.
inline constexpr const char* KR28_EEG_SERVICE_UUID = "00001100-D102-11E1-9B23-00025B00A5A6";

// Bluetooth Low Energy centrals over the simulated KR28 headsets: they
// advertise their name and address (manufacturer data 9A 09 then the six
// octets), serve the KR28 GATT service, answer commands written to the write
// characteristic with notifications, and while a session runs notify
// sensor-quality frames and focus records once a second.
class SimBleCentralFactory final : public BleCentralFactory {
public:
    explicit SimBleCentralFactory(const Config& config);
    std::unique_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate, SerialQueue& queue) override;

private:
    std::vector<DeviceConfig> headsets_;
};

}  // namespace quenza::sim
