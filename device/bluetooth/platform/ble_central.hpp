#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/base/bytes.hpp"

namespace quenza {

class SerialQueue;

// Bluetooth Low Energy central as the BLE client uses it. Peripherals,
// services and characteristics are named by handle; UUIDs are texts in the
// canonical upper-case form (letter case counts wherever the client compares).
using BlePeripheralHandle = std::uint64_t;
inline constexpr BlePeripheralHandle NO_BLE_PERIPHERAL = 0;

// Central states; POWERED_ON is the one in which anything starts.
enum class BleCentralState : int { Unknown = 0, Resetting = 1, Unsupported = 2, Unauthorized = 3, PoweredOff = 4, PoweredOn = 5 };

// Characteristic property bits.
inline constexpr std::uint8_t BLE_PROPERTY_READ = 0x02;
inline constexpr std::uint8_t BLE_PROPERTY_WRITE_WITHOUT_RESPONSE = 0x04;
inline constexpr std::uint8_t BLE_PROPERTY_WRITE = 0x08;
inline constexpr std::uint8_t BLE_PROPERTY_NOTIFY = 0x10;
inline constexpr std::uint8_t BLE_PROPERTY_INDICATE = 0x20;

enum class BleWriteType : int { WithResponse = 0, WithoutResponse = 1 };

struct BleAdvertisement {
    std::optional<std::string> localName;   // the advertised local name
    std::optional<std::string> peripheralName;  // the peripheral's own name
    // Manufacturer data, the 2-byte company identifier first (little-endian).
    std::optional<Bytes> manufacturerData;
    int rssi = 0;
};

struct BleCharacteristicInfo {
    std::string uuid;
    std::uint8_t properties = 0;
};

struct BleServiceInfo {
    std::string uuid;
    std::vector<BleCharacteristicInfo> characteristics;  // empty until discovered
};

// Receiver of central and peripheral events. Every call runs on the serial
// queue given to the central at its creation, one at a time; after
// BleCentral::detach no call starts.
class BleCentralDelegate {
public:
    virtual ~BleCentralDelegate() = default;
    virtual void centralDidUpdateState(BleCentralState state) = 0;
    virtual void didDiscoverPeripheral(BlePeripheralHandle peripheral, const BleAdvertisement& advertisement) = 0;
    virtual void didConnectPeripheral(BlePeripheralHandle peripheral) = 0;
    virtual void didFailToConnectPeripheral(BlePeripheralHandle peripheral, const std::string& error) = 0;
    virtual void didDisconnectPeripheral(BlePeripheralHandle peripheral, const std::string& error) = 0;
    // An empty error means success; the services are in the peripheral's order.
    virtual void didDiscoverServices(BlePeripheralHandle peripheral, const std::string& error) = 0;
    virtual void didDiscoverCharacteristics(BlePeripheralHandle peripheral, const std::string& serviceUuid,
                                            const std::string& error) = 0;
    virtual void didUpdateNotificationState(BlePeripheralHandle peripheral, const std::string& characteristicUuid,
                                            bool notifying, const std::string& error) = 0;
    virtual void didUpdateValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid,
                                const Bytes& value, const std::string& error) = 0;
    // The answer to a write of either type (an empty error means success),
    // where the platform gives one; nothing here has to wait for it.
    virtual void didWriteValue(BlePeripheralHandle, const std::string& /*characteristicUuid*/,
                               const std::string& /*error*/) {}
};

// One central manager. Threads: any thread calls; events go to the delegate on
// its queue. Calls never wait for that queue.
class BleCentral {
public:
    virtual ~BleCentral() = default;

    virtual BleCentralState state() = 0;
    // Peripherals the system remembers under these identifiers (UUID texts).
    virtual std::vector<BlePeripheralHandle> retrievePeripherals(const std::vector<std::string>& identifiers) = 0;
    // The identifier text of a peripheral (canonical upper-case UUID form).
    virtual std::string peripheralIdentifier(BlePeripheralHandle peripheral) = 0;
    // Scans for all peripherals (no service filter, no options).
    virtual void scanForPeripherals() = 0;
    virtual void stopScan() = 0;
    virtual void connect(BlePeripheralHandle peripheral) = 0;
    virtual void cancelPeripheralConnection(BlePeripheralHandle peripheral) = 0;
    // Discovery of all services, then of all characteristics of one service.
    virtual void discoverServices(BlePeripheralHandle peripheral) = 0;
    virtual void discoverCharacteristics(BlePeripheralHandle peripheral, const std::string& serviceUuid) = 0;
    // What has been discovered so far, in the peripheral's order.
    virtual std::vector<BleServiceInfo> services(BlePeripheralHandle peripheral) = 0;
    virtual void setNotifyValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid,
                                bool enabled) = 0;
    virtual void writeValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid,
                            const Bytes& value, BleWriteType type) = 0;
    // No delegate call starts after this returns (a call in progress may finish).
    virtual void detach() = 0;
};

// Makes centrals; each client gets its own central with its own queue.
class BleCentralFactory {
public:
    virtual ~BleCentralFactory() = default;
    virtual std::unique_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate,
                                                    SerialQueue& queue) = 0;
};

}  // namespace quenza
