/*
 * Provides BLE centrals that do nothing, for use where BLE over BlueZ is not offered. The factory
 * logs one line and returns a central whose state is Unsupported, whose queries give empty results
 * and whose commands have no effect; the delegate and queue are not used.
 */
#include "device/bluetooth/platform/bluez/bluez_ble_unavailable.hpp"

#include "device/logging/log.hpp"

namespace quenza::bluez {
namespace {

// A command gives no failure callback either: after connect() neither didConnectPeripheral nor
// didFailToConnectPeripheral comes. Callers therefore have to look at state() first and not wait
// for an answer.
class UnavailableCentral final : public BleCentral {
public:
    BleCentralState state() override { return BleCentralState::Unsupported; }
    std::vector<BlePeripheralHandle> retrievePeripherals(const std::vector<std::string>&) override { return {}; }
    std::string peripheralIdentifier(BlePeripheralHandle) override { return {}; }
    void scanForPeripherals() override {}
    void stopScan() override {}
    void connect(BlePeripheralHandle) override {}
    void cancelPeripheralConnection(BlePeripheralHandle) override {}
    void discoverServices(BlePeripheralHandle) override {}
    void discoverCharacteristics(BlePeripheralHandle, const std::string&) override {}
    std::vector<BleServiceInfo> services(BlePeripheralHandle) override { return {}; }
    void setNotifyValue(BlePeripheralHandle, const std::string&, bool) override {}
    void writeValue(BlePeripheralHandle, const std::string&, const Bytes&, BleWriteType) override {}
    void detach() override {}
};

}  // namespace

// The state never changes, so no delegate call is made.
std::unique_ptr<BleCentral> UnavailableBleCentralFactory::makeCentral(std::weak_ptr<BleCentralDelegate>,
                                                                      SerialQueue&) {
    log::info("Bluetooth Low Energy is not available with the BlueZ backend yet");
    return std::make_unique<UnavailableCentral>();
}

}  // namespace quenza::bluez
