#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/bluetooth/advertisement_match.hpp"
#include "device/bluetooth/platform/ble_central.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/base/bytes.hpp"

namespace quenza {

// Receiver of every characteristic value update, on the client's queue.
using BleNotificationHandler = std::function<void(const std::uint8_t* bytes, int length)>;
// Told, on the client's queue, when the headset's side drops the link of an open connection.
using BleLinkLostHandler = std::function<void()>;
// Who opened a client. Each owner takes one from newBleOwner, never reused in
// the process, so an owner going away closes only a client that is still its own.
enum class BleOwner : std::uint64_t { None = 0 };
BleOwner newBleOwner();

// The client's fixed waits; tests shorten them.
struct BleClientTiming {
    int openPollMs = 100;   // the open tests its flags this often
    int openPolls = 100;    // and gives up after this many pauses (10 s)
    int fallbackMs = 1500;  // after the scan started, connect to the first KR28 seen
};

// The Bluetooth Low Energy central for one headset: finds the peripheral (by
// identifier, by the cached identifier of its address or by scanning),
// connects, discovers every service and characteristic, subscribes to the
// notify characteristic and hands every value update to one handler.
// Threads: the connection thread opens, writes and closes; the shell's
// threads use the characteristic operations; every delegate call, the start
// and the fallback check run on the client's own queue. `mutex_` guards every
// field below it and is never held while calling a handler, the central or
// the logger. The close must never run on the client's queue.
class VeltranaBLEClient final : public BleCentralDelegate, public std::enable_shared_from_this<VeltranaBLEClient> {
public:
    // `init`: a client with its own queue and central manager.
    static std::shared_ptr<VeltranaBLEClient> create(BleCentralFactory& centrals, BleClientTiming timing = {});
    ~VeltranaBLEClient() override;

    // Blocks until the notify subscription is active (true), the client is
    // closed or the open's time is up (false). The handlers and the owner
    // replace those of an earlier open.
    bool openConnectionToDevice(const std::string& device, const std::string& service, const std::string& writeChar,
                                const std::string& notifyChar, BleOwner owner, BleNotificationHandler onValue,
                                BleLinkLostHandler onLinkLost = nullptr);
    bool writeCommand(const Bytes& bytes);
    bool subscribeToCharacteristicWithUUID(const std::string& uuid);
    bool writeToCharacteristicWithUUID(const std::string& uuid, const Bytes& bytes);
    std::string discoveredCharacteristicsJSON();
    // Waits until every service's characteristics were discovered, the client
    // closed or the time is up; true when discovery completed.
    bool waitForDiscovery(int timeoutMs);
    bool closeBLEConnection();
    // The owner given with the open; None once closed.
    BleOwner owner();

    // Delegate operations, on the client's queue.
    void centralDidUpdateState(BleCentralState state) override;
    void didDiscoverPeripheral(BlePeripheralHandle peripheral, const BleAdvertisement& advertisement) override;
    void didConnectPeripheral(BlePeripheralHandle peripheral) override;
    void didFailToConnectPeripheral(BlePeripheralHandle peripheral, const std::string& error) override;
    void didDisconnectPeripheral(BlePeripheralHandle peripheral, const std::string& error) override;
    void didDiscoverServices(BlePeripheralHandle peripheral, const std::string& error) override;
    void didDiscoverCharacteristics(BlePeripheralHandle peripheral, const std::string& serviceUuid,
                                    const std::string& error) override;
    void didUpdateNotificationState(BlePeripheralHandle peripheral, const std::string& characteristicUuid,
                                    bool notifying, const std::string& error) override;
    void didUpdateValue(BlePeripheralHandle peripheral, const std::string& characteristicUuid, const Bytes& value,
                        const std::string& error) override;

private:
    explicit VeltranaBLEClient(BleClientTiming timing);

    // The start of one open, once, on the queue.
    void startOnce();
    void connectToKnownPeripheral();
    void scanByName();
    // The central's services; empty with `failure` set when reading them failed.
    std::vector<BleServiceInfo> readServices(BlePeripheralHandle peripheral, std::string& failure);
    void fallbackCheck(std::uint64_t openGeneration);
    void connectTo(BlePeripheralHandle peripheral, bool exactMatch);
    void statusLine(const std::string& text);
    // The characteristic of that UUID, letter case ignored, among those discovered so far.
    std::optional<BleCharacteristicInfo> findCharacteristic(const std::string& uuid, BlePeripheralHandle& peripheral);

    const BleClientTiming timing_;
    // Owned apart so that a client released on its own queue can hand the
    // queue to another thread to stop.
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<BleCentral> central_;

    std::mutex mutex_;
    std::condition_variable discoveryChanged_;
    BlePeripheralHandle connectedPeripheral_ = NO_BLE_PERIPHERAL;
    std::string writeChar_;   // UUID of the write characteristic once found
    std::string notifyChar_;  // UUID of the notify characteristic once found
    bool subscribed_ = false;
    bool cancelled_ = false;
    bool started_ = false;  // the start of the current open ran
    std::uint64_t openGeneration_ = 0;
    std::string targetDeviceUUID_;
    std::string targetServiceUUID_;
    std::string targetWriteCharUUID_;
    std::string targetNotifyCharUUID_;
    BleOwner owner_ = BleOwner::None;
    BleNotificationHandler onValue_;
    BleLinkLostHandler onLinkLost_;
    BlePeripheralHandle candidatePeripheral_ = NO_BLE_PERIPHERAL;
    // The peripherals whose advertisement this scan has judged already: BlueZ
    // signals every advertisement again, and the lines are written once.
    std::set<BlePeripheralHandle> judgedThisScan_;
    bool connectedViaExactMACMatch_ = false;
    // What discovery found so far, copied from the central on the queue.
    std::vector<BleServiceInfo> discovered_;
    bool servicesDiscovered_ = false;
    std::size_t pendingCharacteristicDiscoveries_ = 0;
};

}  // namespace quenza
