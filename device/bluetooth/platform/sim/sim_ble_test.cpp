/*
 * Drives the simulated centrals as a client would: scan, connect, discover, subscribe, write, then
 * read what came back. Events arrive on the queue's thread and are stored by a recording delegate,
 * so the tests poll with `waitUntil` before checking a result. The first test follows a whole
 * session up to detaching; the second covers hidden addresses, dropped links and the factory's
 * controls. The order of the steps matters, since values for a characteristic that is not
 * subscribed are lost.
 */
#include "device/bluetooth/platform/sim/sim_ble.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/base/headset_commands.hpp"
#include "device/protocols/kr28_eeg_processor.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::sim {
namespace {

using quenza::testing::simDevice;
using quenza::testing::waitUntil;

// Records the central's events; checks that they all arrive on its queue.
class RecordingCentralDelegate final : public BleCentralDelegate {
public:
    explicit RecordingCentralDelegate(SerialQueue& queue) : queue(queue) {}
    void centralDidUpdateState(BleCentralState state) override { record("state " + std::to_string(static_cast<int>(state))); }
    void didDiscoverPeripheral(BlePeripheralHandle peripheral, const BleAdvertisement& advertisement) override {
        std::lock_guard lock(mutex);
        adverts[peripheral] = advertisement;
    }
    void didConnectPeripheral(BlePeripheralHandle) override { record("connected"); }
    void didFailToConnectPeripheral(BlePeripheralHandle, const std::string&) override { record("failed"); }
    void didDisconnectPeripheral(BlePeripheralHandle, const std::string&) override { record("disconnected"); }
    // The error is part of the text: success is "services " with its trailing space, while a
    // failure reads "services not connected" and does not satisfy a wait for success.
    void didDiscoverServices(BlePeripheralHandle, const std::string& error) override { record("services " + error); }
    void didDiscoverCharacteristics(BlePeripheralHandle, const std::string& service, const std::string&) override {
        record("characteristics " + service);
    }
    void didUpdateNotificationState(BlePeripheralHandle, const std::string& uuid, bool notifying,
                                    const std::string&) override {
        record(std::string(notifying ? "notifying " : "not notifying ") + uuid);
    }
    void didUpdateValue(BlePeripheralHandle, const std::string& uuid, const Bytes& value, const std::string&) override {
        std::lock_guard lock(mutex);
        onQueue = onQueue && queue.isCurrent();
        values.emplace_back(uuid, value);
    }
    void record(const std::string& event) {
        std::lock_guard lock(mutex);
        onQueue = onQueue && queue.isCurrent();
        events.push_back(event);
    }
    // Looks through everything recorded since the last clear, so an event from an earlier step
    // also matches.
    bool saw(const std::string& event) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Returns a copy made under the lock, which the test can walk while more values arrive.
    std::vector<std::pair<std::string, Bytes>> valuesOf(const std::string& uuid) {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::string, Bytes>> result;
        for (const auto& value : values) {
            if (value.first == uuid) {
                result.push_back(value);
            }
        }
        return result;
    }

    SerialQueue& queue;
    std::mutex mutex;
    // Stays false once a recorded event or value has come in on another thread.
    bool onQueue = true;
    std::vector<std::string> events;
    std::map<BlePeripheralHandle, BleAdvertisement> adverts;
    std::vector<std::pair<std::string, Bytes>> values;
};

TEST(SimBleTest, AKr28AdvertisesServesItsServiceAndStreamsFocusRecordsInASession) {
    quenza::testing::TempHome home;
    quenza::testing::RecordingLogger::install(LogLevel::INFO);
    Config config;
    // The second device is another model, there to show that the factory leaves it out.
    config.devices = {simDevice(Model::KR28, "AA:BB:CC:DD:EE:01"), simDevice(Model::Tolvar, "AA:BB:CC:DD:EE:02")};
    SimBleCentralFactory factory(config);
    SerialQueue queue("com.veltrana.ble.client");
    auto delegate = std::make_shared<RecordingCentralDelegate>(queue);
    auto central = factory.makeCentral(delegate, queue);
    // 5 is the number behind the powered-on state; it is announced once the central is made, with
    // no call from the client.
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("state 5"); }));

    central->scanForPeripherals();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(delegate->mutex);
        return !delegate->adverts.empty();
    }));
    BlePeripheralHandle peripheral = NO_BLE_PERIPHERAL;
    {
        std::lock_guard lock(delegate->mutex);
        ASSERT_EQ(delegate->adverts.size(), 1u);  // only the KR28 speaks BLE
        peripheral = delegate->adverts.begin()->first;
        const BleAdvertisement& advert = delegate->adverts.begin()->second;
        EXPECT_EQ(advert.localName, "KR28-test");
        // The two fixed bytes, then the six octets of the address in their written order.
        EXPECT_EQ(advert.manufacturerData, (Bytes{0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}));
    }
    central->stopScan();
    // Goes from handle to identifier and back, as a client does that remembers a headset between
    // runs.
    EXPECT_EQ(central->retrievePeripherals({central->peripheralIdentifier(peripheral)}),
              std::vector<BlePeripheralHandle>{peripheral});

    central->connect(peripheral);
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("connected"); }));
    central->discoverServices(peripheral);
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("services "); }));
    for (const auto& service : central->services(peripheral)) {
        // Needed for each service, because `discoverServices` returns them with no
        // characteristics.
        central->discoverCharacteristics(peripheral, service.uuid);
    }
    ASSERT_TRUE(waitUntil([&] { return delegate->saw(std::string("characteristics ") + KR28_EEG_SERVICE_UUID); }));
    const auto services = central->services(peripheral);
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].characteristics[0].uuid, KR28_BLE_WRITE_CHAR_UUID);
    EXPECT_EQ(services[0].characteristics[1].properties, BLE_PROPERTY_NOTIFY);

    central->setNotifyValue(peripheral, KR28_BLE_NOTIFY_CHAR_UUID, true);
    central->setNotifyValue(peripheral, KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID, true);
    // The queue answers in order, so seeing the second subscription confirmed means the first was
    // confirmed too.
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("notifying " + KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID); }));

    central->writeValue(peripheral, KR28_BLE_WRITE_CHAR_UUID, START_SESSION_COMMAND, BleWriteType::WithResponse);
    ASSERT_TRUE(waitUntil([&] { return !delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID).empty(); }));
    // The first value is the reply to the start command; the sensor-quality frames of the running
    // session follow on this same characteristic.
    EXPECT_EQ(delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID).front().second, (Bytes{0x09, 0x9A, 0x03, 0x35, 0xF1}));

    ASSERT_TRUE(waitUntil([&] { return delegate->valuesOf(KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID).size() >= 8; }));
    KR28EegProcessor processor;
    std::optional<EegP2Data> record;
    for (const auto& [uuid, chunk] : delegate->valuesOf(KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID)) {
        // Gives a record only when a chunk completes one, so the loop ends with the latest
        // complete record.
        if (auto complete = processor.processNotification(chunk.data(), static_cast<int>(chunk.size()))) {
            record = complete;
        }
    }
    ASSERT_TRUE(record.has_value());
    float focus = 0.0f;
    // Takes the four bytes from offset 120. Copying them avoids reading a float through a pointer
    // that may not be aligned for it.
    std::memcpy(&focus, record->data() + 120, sizeof focus);
    EXPECT_GE(focus, 0.0f);
    EXPECT_LE(focus, 1.0f);
    // A seated headset's contact: 4 or 5 of 5 on each side.
    const Bytes quality = delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID).back().second;
    ASSERT_EQ(quality.size(), 6u);
    EXPECT_EQ(Bytes(quality.begin(), quality.begin() + 4), (Bytes{0x09, 0x9A, 0x03, 0xE1}));
    for (const std::uint8_t level : {quality[4], quality[5]}) {
        EXPECT_GE(level, 4);
        EXPECT_LE(level, 5);
    }

    central->detach();
    // Waits out an event that had already started when the central was detached; from here on the
    // number of values must stand still.
    ASSERT_TRUE(queue.sync([] {}));
    const std::size_t seen = delegate->valuesOf(KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID).size();
    // Takes the link down even though the central is detached, but its disconnect event must not
    // reach the delegate.
    central->cancelPeripheralConnection(peripheral);
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_FALSE(delegate->saw("disconnected"));
    EXPECT_EQ(delegate->valuesOf(KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID).size(), seen);
    EXPECT_TRUE(delegate->onQueue);
    central.reset();
}

TEST(SimBleTest, AHeadsetCanHideItsAddressAndDropItsLink) {
    quenza::testing::TempHome home;
    quenza::testing::RecordingLogger::install(LogLevel::INFO);
    const Config parsed = parseConfig(R"({"devices": [
        {"address": "AA:BB:CC:DD:EE:01", "model": "KR28", "advertiseAddress": false,
         "faults": {"linkDropAfterMs": 50}},
        {"address": "AA:BB:CC:DD:EE:02", "model": "KR28"}]})");
    ASSERT_EQ(parsed.devices.size(), 2u);
    EXPECT_FALSE(parsed.devices[0].advertiseAddress);
    // Left out of the second device's config, so this checks that advertising the address is the
    // default.
    EXPECT_TRUE(parsed.devices[1].advertiseAddress);
    // A text in place of true or false must be refused, not taken for either.
    EXPECT_THROW(parseConfig(R"({"devices": [{"address": "AA:BB:CC:DD:EE:01", "model": "KR28",
                                              "advertiseAddress": "no"}]})"),
                 ConfigError);

    SimBleCentralFactory factory(parsed);
    SerialQueue queue("com.veltrana.ble.client");
    auto delegate = std::make_shared<RecordingCentralDelegate>(queue);
    auto central = factory.makeCentral(delegate, queue);
    central->scanForPeripherals();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(delegate->mutex);
        return delegate->adverts.size() == 2;
    }));
    {
        std::lock_guard lock(delegate->mutex);
        // Handles follow config order, so 1 is the headset hiding its address. The data keeps its
        // length of eight bytes, with zeros where the address would be.
        EXPECT_EQ(delegate->adverts[1].manufacturerData, (Bytes{0x9A, 0x09, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(delegate->adverts[2].manufacturerData, (Bytes{0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02}));
    }
    central->stopScan();

    // The link of the first drops by itself; the second's only when told.
    central->connect(1);
    // Nobody cancels this link: the event comes from the 50 ms drop set in the config.
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("disconnected"); }));
    central->connect(2);
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("connected"); }));
    central->discoverServices(2);
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("services "); }));
    central->setNotifyValue(2, KR28_BLE_NOTIFY_CHAR_UUID, true);
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("notifying " + KR28_BLE_NOTIFY_CHAR_UUID); }));
    factory.notifyFrom("AA:BB:CC:DD:EE:02", KR28_BLE_NOTIFY_CHAR_UUID, {0xAA, 0x01});
    // The reply is looked up by the exact bytes written, so the write need not be a real command.
    factory.scriptReplies("AA:BB:CC:DD:EE:02", {0x01, 0x02}, {{0xFF, 0x04, 0x01}});
    central->writeValue(2, KR28_BLE_WRITE_CHAR_UUID, {0x01, 0x02}, BleWriteType::WithResponse);
    // Both values pass through the one queue, so the direct notification comes before the scripted
    // reply and the two can be checked by position.
    ASSERT_TRUE(waitUntil([&] { return delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID).size() == 2; }));
    EXPECT_EQ(delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID)[0].second, (Bytes{0xAA, 0x01}));
    EXPECT_EQ(delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID)[1].second, (Bytes{0xFF, 0x04, 0x01}));
    {
        std::lock_guard lock(delegate->mutex);
        // Forgets the first headset's "disconnected", which would otherwise end the wait below
        // before the second link had dropped.
        delegate->events.clear();
    }
    factory.dropLink("AA:BB:CC:DD:EE:02");
    ASSERT_TRUE(waitUntil([&] { return delegate->saw("disconnected"); }));
    central.reset();
}

}  // namespace
}  // namespace quenza::sim
