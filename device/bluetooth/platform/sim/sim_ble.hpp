#pragma once

#include <memory>

#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/bluetooth/platform/sim/sim_kr28_ble.hpp"

namespace quenza::sim {

// Peripheral identifier of a simulated KR28: a fixed UUID text made from its address.
std::string peripheralIdentifierFor(const std::string& address);

struct SimBleShared;

// Bluetooth Low Energy centrals over the simulated KR28 headsets: they
// advertise their name and address (manufacturer data 9A 09 then the six
// octets, unless `advertiseAddress` is off), serve the KR28 GATT service,
// answer commands written to the write characteristic with notifications
// (set_calibration also with its calibration status), and while a session
// runs notify sensor-quality frames and focus records once a second. Of the
// faults, silent commands, the reply delay and the link drop apply.
// Threads: any; what tests script is shared by every central under one mutex.
class SimBleCentralFactory final : public BleCentralFactory {
public:
    explicit SimBleCentralFactory(const Config& config);
    std::unique_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate, SerialQueue& queue) override;

    // Test controls, for every central connected to the headset at that address.
    // The headset answers this exact write to its write characteristic with
    // these notifications instead of its own reply.
    void scriptReplies(const std::string& address, const Bytes& written, std::vector<Bytes> notifications);
    // The headset sends one notification on that characteristic (when subscribed).
    void notifyFrom(const std::string& address, const std::string& characteristicUuid, Bytes value);
    // The headset's side drops the link.
    void dropLink(const std::string& address);
    // Every central reports Bluetooth going off and on again.
    void cyclePower();
    // Characteristic discovery of that service answers this much later.
    void delayCharacteristicDiscovery(const std::string& serviceUuid, int delayMs);
    // A held headset sends no advertisement until it is let go again.
    void holdAdvertisements(const std::string& address, bool held);
    // How many centrals scan now; how many links to that headset are up
    // (a link stays up until a central cancels it or the headset drops it).
    int scanningCentrals();
    int linksTo(const std::string& address);

private:
    std::vector<DeviceConfig> headsets_;
    std::shared_ptr<SimBleShared> shared_;
};

}  // namespace quenza::sim
