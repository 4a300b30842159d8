// The BLE client and its address cache, over simulated headsets.
#include "device/bluetooth/veltrana_ble_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "device/bluetooth/ble_address_cache.hpp"
#include "device/bluetooth/ble_bridge.hpp"
#include "device/base/file_locations.hpp"
#include "device/base/headset_commands.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::countOf;
using testing::RecordedCallbacks;
using testing::RecordingLogger;
using testing::simBleCentrals;
using testing::simDevice;
using testing::statusLinesFor;
using testing::waitUntil;

// These are the two addresses TearDown closes. A test that opens a client under any other target,
// such as an identifier, has to close it itself.
constexpr const char* CLIENT_KR28_A = "AA:BB:CC:DD:EE:01";
constexpr const char* CLIENT_KR28_B = "AA:BB:CC:DD:EE:02";

// What the client's callbacks received.
struct Received {
    // Guards both fields below: the handlers write them on a client's queue while the test thread
    // reads them.
    std::mutex mutex;
    std::vector<Bytes> values;
    int linkLost = 0;

    // The returned handler holds a plain pointer to this object, so the object must outlive the
    // handler's use by the client. The bytes are copied into a vector of their own, so nothing
    // here depends on the caller's buffer after the call.
    BleNotificationHandler value() {
        return [this](const std::uint8_t* bytes, int length) {
            std::lock_guard lock(mutex);
            values.emplace_back(bytes, bytes + length);
        };
    }
    BleLinkLostHandler lost() {
        return [this] {
            std::lock_guard lock(mutex);
            ++linkLost;
        };
    }
    // Compares whole values: a match needs one single update with exactly these bytes, not a
    // longer update that contains them.
    bool saw(const Bytes& value) {
        std::lock_guard lock(mutex);
        return std::find(values.begin(), values.end(), value) != values.end();
    }
};

// Fixture that drives the client through BleBridge against simulated headsets. A test first
// describes the headsets with simulate, then opens, then checks three records: the status lines
// per device, the logger's messages and the values in `received`. Because events arrive on the
// client's queue, a check on something that follows the open waits for its last line first and
// counts afterwards.
class BleClientTest : public ::testing::Test {
protected:
    // The recorded callbacks are one shared instance, so lines from an earlier test would spoil
    // the counts. The timing is set again here because several tests replace it with their own.
    void SetUp() override {
        RecordedCallbacks::instance().clear();
        BleBridge::setClientTimingForTests(testing::fastBleClientTiming());
    }
    // Runs before the fixture's members are destroyed. The handlers given to an open point into
    // `received`, so the clients are closed while it still exists. Many tests have closed an
    // address already or never opened it, so the close has to accept an address with no open
    // client.
    void TearDown() override {
        BleBridge::closeBLEConnection(CLIENT_KR28_A);
        BleBridge::closeBLEConnection(CLIENT_KR28_B);
    }

    void simulate(std::vector<sim::DeviceConfig> devices) {
        sim::Config config;
        config.devices = std::move(devices);
        // The new simulation is built before the assignment destroys the old one. A test that
        // simulates more than once resets `bluetooth` first if the two must not overlap.
        bluetooth = std::make_unique<testing::SimBluetooth>(config);
    }

    // Every open through this helper uses the same owner and the same `received`. The notify UUID
    // is a parameter so that a test can pass one in different letter case.
    bool open(const std::string& target, const std::string& notify = KR28_BLE_NOTIFY_CHAR_UUID) {
        return BleBridge::openBLEConnection(target, KR28_BLE_SERVICE_UUID, KR28_BLE_WRITE_CHAR_UUID, notify, owner,
                                            received.value(), received.lost());
    }

    // Looks for a message equal to the whole line; part of a message does not count.
    bool logged(const std::string& line) {
        const auto lines = log.messages();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int loggedCount(const std::string& line) { return countOf(log.messages(), line); }
    bool waitForStatus(const std::string& device, const std::string& line) {
        return waitUntil([&] { return countOf(statusLinesFor(device), line) > 0; });
    }

    // A raw-data sentinel through the notify characteristic: once it arrives,
    // everything the headset sent before it has been handled.
    void drain(const std::string& address) {
        // The counter is raised before use, so the first sentinel is AA 01 and the second AA 02.
        // The changing byte keeps a sentinel still held in `values` from being taken for the new
        // one; it repeats after 256 drains.
        const Bytes sentinel{0xAA, static_cast<std::uint8_t>(++sentinels)};
        simBleCentrals().notifyFrom(address, KR28_BLE_NOTIFY_CHAR_UUID, sentinel);
        // A failed assertion here returns from drain alone: the test is marked as failed, but its
        // body goes on after the call.
        ASSERT_TRUE(waitUntil([&] { return received.saw(sentinel); }));
    }

    // Parsing runs with exceptions off. Text that is not JSON gives a discarded value, which is
    // not an object, so a broken file shows up as a failed check instead of an exception.
    nlohmann::json cacheFile() {
        return nlohmann::json::parse(testing::readFile(locations::bleAddressCachePath()), nullptr, false);
    }

    // Declared first, so the temporary home is set up before the other members and removed after
    // them.
    testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
    std::unique_ptr<testing::SimBluetooth> bluetooth;
    Received received;
    // One owner for the whole test, so a second open in the same test counts as the same owner
    // coming back.
    const BleOwner owner = newBleOwner();
    int sentinels = 0;
};

TEST_F(BleClientTest, TheScanConnectsToTheHeadsetCarryingTheAddressAndRemembersIt) {
    sim::DeviceConfig other = simDevice(sim::Model::KR28, CLIENT_KR28_B);
    // This headset has the model name but not its address in the advertisement. It can become the
    // fallback candidate, yet it must lose to the headset whose advertisement carries the wanted
    // address.
    other.advertiseAddress = false;
    simulate({other, simDevice(sim::Model::KR28, CLIENT_KR28_A)});
    ASSERT_TRUE(open(CLIENT_KR28_A));
    // The open ends at the subscription; the cache is written just after it.
    ASSERT_TRUE(waitForStatus(CLIENT_KR28_A, "device identifier cached — next connection will be direct ✓"));
    const auto lines = statusLinesFor(CLIENT_KR28_A);
    EXPECT_EQ(countOf(lines, "BLE: scanning for KR28 peripheral (will attempt MAC match via adv data)…"), 1);
    EXPECT_GE(countOf(lines, "adv: device not in manufacturer data; stored as fallback"), 1);
    EXPECT_EQ(countOf(lines, "exact device match via advertisement data"), 1);
    EXPECT_EQ(countOf(lines, "device identifier cached — next connection will be direct ✓"), 1);
    EXPECT_EQ(countOf(lines, "notify subscription active ✓"), 1);
    EXPECT_TRUE(logged("MetricBridge: stored first device as fallback candidate"));
    EXPECT_TRUE(logged("MetricBridge: manufacturer data received (8 bytes)"));
    // Compares the complete file: one entry, from the address as it was opened to the identifier
    // of that peripheral. An entry for the fallback candidate would make this fail.
    EXPECT_EQ(cacheFile(), (nlohmann::json{{CLIENT_KR28_A, sim::peripheralIdentifierFor(CLIENT_KR28_A)}}));
    // The file is written as compact JSON, without spaces.
    EXPECT_EQ(testing::readFile(locations::bleAddressCachePath()).find(' '), std::string::npos);
    EXPECT_TRUE(logged("MetricBridge: saved MAC→CB UUID cache to disk (1 entries)"));

    // The second connection goes straight to the remembered peripheral.
    BleBridge::closeBLEConnection(CLIENT_KR28_A);
    // Clearing after the close removes the lines of the first connection and of its close, so the
    // counts below belong to the second connection alone.
    RecordedCallbacks::instance().clear();
    ASSERT_TRUE(open(CLIENT_KR28_A));
    // A connection made from the cache sees no advertisement, so the address is not verified this
    // time and the client reports it like a fallback. The entry saved by the first connection
    // stays in use. Waiting for this late line also means a scan line would already be there when
    // its count is checked to be 0.
    ASSERT_TRUE(
        waitForStatus(CLIENT_KR28_A, "fallback connection — not caching device identifier (unverified by adv data)"));
    const auto again = statusLinesFor(CLIENT_KR28_A);
    EXPECT_EQ(countOf(again, "BLE: connecting via cached CB UUID (exact device) ✓"), 1);
    EXPECT_EQ(countOf(again, "fallback connection — not caching device identifier (unverified by adv data)"), 1);
    EXPECT_EQ(countOf(again, "BLE: scanning for KR28 peripheral (will attempt MAC match via adv data)…"), 0);
}

TEST_F(BleClientTest, WithoutTheAddressInAnyAdvertisementTheFirstKr28IsTakenAndNotRemembered) {
    sim::DeviceConfig headset = simDevice(sim::Model::KR28, CLIENT_KR28_A);
    headset.advertiseAddress = false;
    // The nameless headset is listed first, so a client that took any peripheral without looking
    // at the name would be likely to pick it.
    sim::DeviceConfig unnamed = simDevice(sim::Model::KR28, CLIENT_KR28_B);
    unnamed.name = "Headset";  // no model word: never taken
    simulate({unnamed, headset});
    ASSERT_TRUE(open(CLIENT_KR28_A));
    ASSERT_TRUE(
        waitForStatus(CLIENT_KR28_A, "fallback connection — not caching device identifier (unverified by adv data)"));
    const auto lines = statusLinesFor(CLIENT_KR28_A);
    EXPECT_EQ(countOf(lines,
                      "BLE: WARNING — no MAC match in adv data; using first KR28 found. If wrong device, power off "
                      "other KR28 headsets and reconnect."),
              1);
    EXPECT_EQ(countOf(lines, "fallback connection — not caching device identifier (unverified by adv data)"), 1);
    // An unverified match must leave no trace on disk, and the next line checks the same for the
    // cache in memory. Otherwise a wrong headset could be reached directly on later connections.
    EXPECT_FALSE(std::filesystem::exists(locations::bleAddressCachePath()));
    EXPECT_EQ(BleAddressCache::instance().size(), 0u);
    // The connected peripheral is the named one: its characteristic list is there.
    EXPECT_NE(BleBridge::getDiscoveredCharacteristics(CLIENT_KR28_A), "[]");
}

// BlueZ signals every advertisement again (the discovery asks for duplicates):
// what the client makes of a headset is written once per scan.
TEST_F(BleClientTest, AHeadsetAdvertisingManyTimesInOneScanIsJudgedOnce) {
    // Replaces the timing from SetUp and must be in place before the open, which creates the
    // client.
    BleClientTiming timing = testing::fastBleClientTiming();
    timing.fallbackMs = 1200;  // several advertisements before the fallback is taken
    BleBridge::setClientTimingForTests(timing);
    sim::DeviceConfig headset = simDevice(sim::Model::KR28, CLIENT_KR28_A);
    headset.advertiseAddress = false;
    simulate({headset});
    ASSERT_TRUE(open(CLIENT_KR28_A));
    ASSERT_TRUE(
        waitForStatus(CLIENT_KR28_A, "fallback connection — not caching device identifier (unverified by adv data)"));
    const auto lines = statusLinesFor(CLIENT_KR28_A);
    // Either line may be the verdict on a headset that does not advertise its address. Adding the
    // two counts requires exactly one verdict in the scan, whichever it was.
    EXPECT_EQ(countOf(lines, "adv: device not in manufacturer data; stored as fallback") +
                  countOf(lines, "adv: no manufacturer data"),
              1);
    EXPECT_EQ(loggedCount("MetricBridge: found target peripheral"), 1);
    EXPECT_EQ(loggedCount("MetricBridge: stored first device as fallback candidate"), 1);
}

TEST_F(BleClientTest, AHeadsetWithoutTheModelWordIsNeverConnectedAndACloseEndsTheWait) {
    sim::DeviceConfig unnamed = simDevice(sim::Model::KR28, CLIENT_KR28_A);
    unnamed.name = "Headset";
    simulate({unnamed});
    BleClientTiming patient = testing::fastBleClientTiming();
    patient.openPolls = 1000000;  // only the close can end this open
    BleBridge::setClientTimingForTests(patient);
    // The open blocks its caller, so it runs on a thread of its own while the test thread watches
    // the status lines and closes the client.
    auto opened = std::async(std::launch::async, [&] { return open(CLIENT_KR28_A); });
    ASSERT_TRUE(waitUntil([&] { return BleBridge::clientForDevice(CLIENT_KR28_A) != nullptr; }));
    // The scan must be under way before the close. Closing as soon as the client exists could end
    // the open before it had started, and the wait during a scan would go untested.
    ASSERT_TRUE(waitUntil([&] {
        return countOf(statusLinesFor(CLIENT_KR28_A),
                       "BLE: scanning for KR28 peripheral (will attempt MAC match via adv data)…") > 0;
    }));
    EXPECT_TRUE(BleBridge::closeBLEConnection(CLIENT_KR28_A));
    // The wait has its own limit, so a close that fails to wake the open is reported here instead
    // of blocking in get().
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    EXPECT_FALSE(logged("MetricBridge: found target peripheral"));
    EXPECT_FALSE(logged("MetricBridge: scan timeout — no exact device match found; using first device found"));
}

TEST_F(BleClientTest, AStaleOrMalformedCacheFallsBackToTheScan) {
    struct Case {
        const char* what;
        std::string file;
        const char* loadLine;  // null: nothing loaded
        // True where the entry has the form of an identifier but belongs to no simulated headset.
        // That is the case in which the client tries the cached identifier, finds nothing and says
        // so before scanning.
        bool stale;
    };
    const std::string stale = "5F1A0000-0000-4000-8000-000000000000";
    // The first two rows are not a JSON object and load nothing. In the third, the number and the
    // array are skipped and the one string counts, hence 1 entry. In the fourth, "nonsense" is a
    // string and so is loaded as 1 entry, but it lacks the identifier form and is passed over
    // without the stale line.
    const Case cases[] = {
        {"not JSON", "{\"" + std::string(CLIENT_KR28_A) + "\":", nullptr, false},
        {"an array", "[\"" + std::string(CLIENT_KR28_A) + "\"]", nullptr, false},
        {"wrong types beside a stale entry",
         "{\"x\":5,\"y\":[1],\"" + std::string(CLIENT_KR28_A) + "\":\"" + stale + "\"}",
         "MetricBridge: loaded MAC→CB UUID cache from disk (1 entries)", true},
        {"a value that is not an identifier", "{\"" + std::string(CLIENT_KR28_A) + "\":\"nonsense\"}",
         "MetricBridge: loaded MAC→CB UUID cache from disk (1 entries)", false},
    };
    simulate({simDevice(sim::Model::KR28, CLIENT_KR28_A)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cache in memory still holds the entry verified in the previous round. It is dropped
        // before the new file is written and opened, so that the client reads this row's file.
        BleAddressCache::instance().resetForTests();
        log.clear();
        std::filesystem::create_directories(locations::librarySupportFolder());
        testing::writeFile(locations::bleAddressCachePath(), c.file);
        RecordedCallbacks::instance().clear();
        ASSERT_TRUE(open(CLIENT_KR28_A));
        ASSERT_TRUE(waitForStatus(CLIENT_KR28_A, "device identifier cached — next connection will be direct ✓"));
        // The null test comes first because `logged` takes a std::string, which cannot be built
        // from a null pointer.
        EXPECT_EQ(c.loadLine != nullptr && logged(c.loadLine), c.loadLine != nullptr);
        EXPECT_EQ(logged("MetricBridge: cached device identifier is stale — falling back to scan"), c.stale);
        EXPECT_TRUE(logged("MetricBridge: device identifier verified via advertisement data"));
        // The verified connection replaces the file with an object holding the right identifier.
        const nlohmann::json saved = cacheFile();
        // Checked before the lookup by key, because indexing a JSON value that is not an object
        // with a key throws.
        ASSERT_TRUE(saved.is_object());
        EXPECT_EQ(saved[CLIENT_KR28_A], sim::peripheralIdentifierFor(CLIENT_KR28_A));
        // Each round ends with a close, so the next open starts a new connection and consults the
        // cache again.
        BleBridge::closeBLEConnection(CLIENT_KR28_A);
    }
}

TEST_F(BleClientTest, ATargetInIdentifierFormIsRetrievedWithoutScanning) {
    simulate({simDevice(sim::Model::KR28, CLIENT_KR28_A)});
    // The identifier is lowered to show that the form is recognised in either letter case. A
    // target in this form leads to a direct retrieval, with no scan and no cache entry.
    std::string lower = sim::peripheralIdentifierFor(CLIENT_KR28_A);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_TRUE(open(lower));
    EXPECT_TRUE(logged("MetricBridge: retrieved known peripheral, connecting..."));
    EXPECT_FALSE(logged("MetricBridge: deviceUUID is not CoreBluetooth format — scanning all peripherals by name"));
    EXPECT_FALSE(std::filesystem::exists(locations::bleAddressCachePath()));
    // TearDown closes by address and would miss this client, which was opened under its
    // identifier.
    BleBridge::closeBLEConnection(lower);
}

TEST_F(BleClientTest, CharacteristicOperationsIgnoreLetterCaseButDiscoveryDoesNot) {
    simulate({simDevice(sim::Model::KR28, CLIENT_KR28_A)});
    EXPECT_EQ(BleBridge::getDiscoveredCharacteristics(CLIENT_KR28_A), "[]");
    // A client made directly and never opened: its list is empty, and subscribing and writing are
    // refused with a log line.
    auto client = VeltranaBLEClient::create(simBleCentrals(), testing::fastBleClientTiming());
    EXPECT_EQ(client->discoveredCharacteristicsJSON(), "[]");
    EXPECT_FALSE(client->subscribeToCharacteristicWithUUID(KR28_BLE_NOTIFY_CHAR_UUID));
    EXPECT_TRUE(logged("MetricBridge: subscribeToCharacteristicWithUUID — not connected"));
    EXPECT_FALSE(client->writeCommand(STOP_SESSION_COMMAND));
    EXPECT_TRUE(logged("MetricBridge: writeCommand called but not ready"));
    client->closeBLEConnection();

    ASSERT_TRUE(open(CLIENT_KR28_A));
    // The open returns once the notify subscription is active, which can be before the
    // characteristics of the second service are known. The complete list may be read only after
    // this wait.
    ASSERT_TRUE(BleBridge::waitForDiscovery(CLIENT_KR28_A, 5000));
    // Comparing parsed JSON ignores the order of keys within an entry, but the order of the three
    // entries counts.
    EXPECT_EQ(nlohmann::json::parse(BleBridge::getDiscoveredCharacteristics(CLIENT_KR28_A)),
              nlohmann::json::parse(R"([{"uuid":")" + KR28_BLE_WRITE_CHAR_UUID + R"(","service":")" +
                                    KR28_BLE_SERVICE_UUID + R"(","props":"Write,WriteNoRsp"},{"uuid":")" +
                                    KR28_BLE_NOTIFY_CHAR_UUID + R"(","service":")" + KR28_BLE_SERVICE_UUID +
                                    R"(","props":"Notify"},{"uuid":")" + KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID +
                                    R"(","service":")" + sim::KR28_EEG_SERVICE_UUID + R"(","props":"Read,Notify"}])"));
    EXPECT_EQ(BleBridge::getDiscoveredCharacteristics(CLIENT_KR28_A).find(' '), std::string::npos);
    const auto lines = statusLinesFor(CLIENT_KR28_A);
    // Each property name in the brackets is followed by a space, including the last, so the
    // expected text ends in " ]".
    EXPECT_EQ(countOf(lines, "    Characteristic [Write WriteNoRsp ] ← write target"), 1);
    EXPECT_EQ(countOf(lines, "    Characteristic [Notify ] ← notify target"), 1);
    EXPECT_EQ(countOf(lines, "    Characteristic [Read Notify ]"), 1);
    EXPECT_EQ(countOf(lines, "  Service discovered (target)"), 1);
    EXPECT_EQ(countOf(lines, "discovered 2 service(s):"), 1);

    std::string lowerFocus = KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID;
    std::transform(lowerFocus.begin(), lowerFocus.end(), lowerFocus.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The operations ignore letter case when they look up a UUID, so the lowered one finds the
    // characteristic that discovery listed. The UUID on the next line is in no service and is
    // refused.
    EXPECT_TRUE(BleBridge::subscribeToCharacteristic(CLIENT_KR28_A, lowerFocus));
    EXPECT_FALSE(BleBridge::subscribeToCharacteristic(CLIENT_KR28_A, "0000FFFF-0000-1000-8000-00805F9B34FB"));
    EXPECT_TRUE(logged("MetricBridge: characteristic not found for subscription"));
    EXPECT_FALSE(BleBridge::writeToCharacteristic(CLIENT_KR28_A, "0000ffff-0000-1000-8000-00805f9b34fb", {1}));
    EXPECT_TRUE(logged("MetricBridge: characteristic not found for write"));
    EXPECT_FALSE(BleBridge::writeToCharacteristic(CLIENT_KR28_A, "", {}));

    // A command written through the lower-case write UUID reaches the headset, which answers it.
    std::string lowerWrite = KR28_BLE_WRITE_CHAR_UUID;
    std::transform(lowerWrite.begin(), lowerWrite.end(), lowerWrite.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(BleBridge::writeToCharacteristic(CLIENT_KR28_A, lowerWrite, STOP_SESSION_COMMAND));
    EXPECT_TRUE(logged("MetricBridge: writing 5 bytes to characteristic"));
    // The headset's answer arrives later on the client's queue, so it is awaited. It shows that
    // the bytes reached the headset, not merely that the write was accepted.
    ASSERT_TRUE(waitUntil([&] { return received.saw({0x09, 0x9A, 0x03, 0x36, 0xF1}); }));
    EXPECT_TRUE(BleBridge::writeCommand(CLIENT_KR28_A, GET_CLOCK_COMMAND_BLE));
}

TEST_F(BleClientTest, ALowerCaseNotifyTargetIsNeverSubscribed) {
    simulate({simDevice(sim::Model::KR28, CLIENT_KR28_A)});
    BleClientTiming brief = testing::fastBleClientTiming();
    // This open can end only by using up its polls, as no subscription will come. 60 pauses keep
    // the test short.
    brief.openPolls = 60;
    BleBridge::setClientTimingForTests(brief);
    std::string lower = KR28_BLE_NOTIFY_CHAR_UUID;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_FALSE(open(CLIENT_KR28_A, lower));
    // The characteristic is discovered and listed, but without the "← notify target" mark: the
    // search for the target during discovery compares letter case, unlike the later operations.
    EXPECT_EQ(countOf(statusLinesFor(CLIENT_KR28_A), "    Characteristic [Notify ]"), 1);
    EXPECT_FALSE(logged("MetricBridge: found notify characteristic, subscribing"));
}

TEST_F(BleClientTest, TheStartRunsOnceAlsoWhenBluetoothTurnsOffAndOnAgain) {
    simulate({simDevice(sim::Model::KR28, CLIENT_KR28_A)});
    ASSERT_TRUE(open(CLIENT_KR28_A));
    simBleCentrals().cyclePower();
    simBleCentrals().cyclePower();
    // The power changes are told on the client's queue. Once the sentinel has come through, the
    // events before it are handled, so a second start or connection would already be in the log
    // when the counts are taken.
    drain(CLIENT_KR28_A);
    EXPECT_EQ(loggedCount("MetricBridge: deviceUUID is not CoreBluetooth format — scanning all peripherals by name"),
              1);
    EXPECT_EQ(loggedCount("MetricBridge: peripheral connected, discovering ALL services"), 1);
    EXPECT_EQ(loggedCount("MetricBridge: notify subscription active"), 1);
}

TEST_F(BleClientTest, ALinkDroppedByTheHeadsetIsReportedOnceAndOurOwnCloseIsNot) {
    simulate({simDevice(sim::Model::KR28, CLIENT_KR28_A), simDevice(sim::Model::KR28, CLIENT_KR28_B)});
    ASSERT_TRUE(open(CLIENT_KR28_A));
    simBleCentrals().dropLink(CLIENT_KR28_A);
    ASSERT_TRUE(waitUntil([&] {
        // The counter is raised on the client's queue, so each look at it takes the lock.
        std::lock_guard lock(received.mutex);
        return received.linkLost == 1;
    }));
    EXPECT_TRUE(logged("MetricBridge: peripheral disconnected"));
    // Losing the link already makes the client unready: the write is refused before anyone has
    // closed it.
    EXPECT_FALSE(BleBridge::writeCommand(CLIENT_KR28_A, GET_CLOCK_COMMAND_BLE));
    BleBridge::closeBLEConnection(CLIENT_KR28_A);

    // A separate record, since `received` already counts the lost link of the first headset. It is
    // local to the test and gone before TearDown runs, so its client is closed below, within the
    // test body.
    Received other;
    ASSERT_TRUE(BleBridge::openBLEConnection(CLIENT_KR28_B, KR28_BLE_SERVICE_UUID, KR28_BLE_WRITE_CHAR_UUID,
                                             KR28_BLE_NOTIFY_CHAR_UUID, newBleOwner(), other.value(), other.lost()));
    EXPECT_TRUE(BleBridge::closeBLEConnection(CLIENT_KR28_B));
    std::lock_guard lock(other.mutex);
    EXPECT_EQ(other.linkLost, 0);
}

// An open that gives up ends what it started: its scan stops, a link it made
// is released, and nothing of it is told afterwards, however late the headset answers.
TEST_F(BleClientTest, AnOpenThatGaveUpStopsItsScanReleasesItsLinkAndTellsNothingMore) {
    constexpr int OPEN_MS = 300;
    struct Case {
        const char* what;
        bool advertisesLate;       // heard only after the open gave up
        // The notify characteristic found this long after it gave up: well
        // after, since the open counts polls, which a busy machine stretches.
        int subscriptionLateByMs;
    };
    const Case cases[] = {
        {"a headset heard late", true, 0},
        {"a headset connected whose subscription comes late", false, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedCallbacks::instance().clear();
        // Both the file and the memory of the cache are emptied, so each case begins with a scan
        // rather than a direct connection.
        std::filesystem::remove(locations::bleAddressCachePath());
        BleAddressCache::instance().resetForTests();
        simulate({simDevice(sim::Model::KR28, CLIENT_KR28_A)});
        BleClientTiming timing = testing::fastBleClientTiming();
        // Turns the wanted duration into a number of pauses, rounded down: with a pause of 100 ms,
        // 300 / 100 gives 3 polls.
        timing.openPolls = OPEN_MS / timing.openPollMs;
        BleBridge::setClientTimingForTests(timing);
        simBleCentrals().holdAdvertisements(CLIENT_KR28_A, c.advertisesLate);
        // The delay counts from the request, which comes during the open. In the second case it is
        // 300 + 1500 = 1800 ms, so the answer falls well after the open gave up; in the first case
        // it is 0.
        simBleCentrals().delayCharacteristicDiscovery(
            KR28_BLE_SERVICE_UUID, c.subscriptionLateByMs == 0 ? 0 : OPEN_MS + c.subscriptionLateByMs);
        ASSERT_FALSE(open(CLIENT_KR28_A));
        // Checked straight after the return, without waiting: the failed open must have stopped
        // its scan and released its link by the time it returns.
        EXPECT_EQ(simBleCentrals().scanningCentrals(), 0);
        EXPECT_EQ(simBleCentrals().linksTo(CLIENT_KR28_A), 0);
        // The number of lines at the failure is the baseline. Any line told later makes the
        // comparison after the sleep fail.
        const std::size_t toldAtFailure = statusLinesFor(CLIENT_KR28_A).size();

        simBleCentrals().holdAdvertisements(CLIENT_KR28_A, false);
        // Well past the late subscription and several advertisements.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.subscriptionLateByMs + 1000));
        EXPECT_EQ(simBleCentrals().linksTo(CLIENT_KR28_A), 0);
        const auto lines = statusLinesFor(CLIENT_KR28_A);
        EXPECT_EQ(lines.size(), toldAtFailure) << lines.back();
        EXPECT_EQ(countOf(lines, "notify subscription active ✓"), 0);
        EXPECT_EQ(countOf(lines, "device identifier cached — next connection will be direct ✓"), 0);
        BleBridge::closeBLEConnection(CLIENT_KR28_A);
        // Ends this simulation before the next round builds another, so the two never exist side
        // by side.
        bluetooth.reset();
    }
}

// A central that connects at once and whose list of services cannot be read,
// as when a GATT object path could not be parsed.
class UnreadableServicesCentral final : public BleCentral, public BleCentralFactory {
public:
    // Has the form of an identifier, so the client retrieves the peripheral directly. A scan would
    // find nothing here, as scanForPeripherals does nothing.
    static constexpr const char* IDENTIFIER = "12345678-1234-1234-1234-1234567890AB";
    // The same class serves as factory and as central. The object the test creates only makes
    // centrals; the one returned gets the delegate and the queue. The queue is kept as a plain
    // pointer and must outlive the central.
    std::unique_ptr<BleCentral> makeCentral(std::weak_ptr<BleCentralDelegate> delegate, SerialQueue& queue) override {
        auto central = std::make_unique<UnreadableServicesCentral>();
        central->delegate_ = std::move(delegate);
        central->queue_ = &queue;
        return central;
    }
    BleCentralState state() override { return BleCentralState::PoweredOn; }
    std::vector<BlePeripheralHandle> retrievePeripherals(const std::vector<std::string>&) override { return {1}; }
    std::string peripheralIdentifier(BlePeripheralHandle) override { return IDENTIFIER; }
    void scanForPeripherals() override {}
    void stopScan() override {}
    // The answer is posted rather than given within the call, because delegate calls belong on the
    // client's queue.
    void connect(BlePeripheralHandle peripheral) override {
        post([peripheral](BleCentralDelegate& d) { d.didConnectPeripheral(peripheral); });
    }
    void cancelPeripheralConnection(BlePeripheralHandle) override {}
    // Reports the discovery as finished without an error. The failure appears only when the client
    // then asks for the list.
    void discoverServices(BlePeripheralHandle peripheral) override {
        post([peripheral](BleCentralDelegate& d) { d.didDiscoverServices(peripheral, ""); });
    }
    void discoverCharacteristics(BlePeripheralHandle, const std::string&) override {}
    // The exception is raised while the client handles a delegate call on its queue. The client
    // has to catch it and treat the discovery as failed.
    std::vector<BleServiceInfo> services(BlePeripheralHandle) override { throw std::out_of_range("stoul"); }
    void setNotifyValue(BlePeripheralHandle, const std::string&, bool) override {}
    void writeValue(BlePeripheralHandle, const std::string&, const Bytes&, BleWriteType) override {}
    // Events posted from now on carry an empty delegate and reach nobody. Those already queued
    // have their own copy and are still delivered while the client lives.
    void detach() override { delegate_.reset(); }

private:
    // The task copies the weak pointer and does not capture `this`, so it may run after the
    // central is gone. Locking keeps the client alive during the event; if the client no longer
    // exists, the event is dropped.
    void post(std::function<void(BleCentralDelegate&)> event) {
        queue_->async([delegate = delegate_, event = std::move(event)] {
            if (auto receiver = delegate.lock()) {
                event(*receiver);
            }
        });
    }
    // Weak because the client owns its central: a strong pointer back would keep both alive
    // forever.
    std::weak_ptr<BleCentralDelegate> delegate_;
    SerialQueue* queue_ = nullptr;
};

TEST(BleClientDiscoveryTest, ServicesThatCannotBeReadEndTheDiscoveryAsFailedNotAsAWait) {
    testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
    // Declared before the client, so the factory outlives it.
    UnreadableServicesCentral centrals;
    BleClientTiming timing = testing::fastBleClientTiming();
    timing.openPolls = 100;
    auto client = VeltranaBLEClient::create(centrals, timing);
    EXPECT_FALSE(client->openConnectionToDevice(UnreadableServicesCentral::IDENTIFIER, KR28_BLE_SERVICE_UUID,
                                                KR28_BLE_WRITE_CHAR_UUID, KR28_BLE_NOTIFY_CHAR_UUID, newBleOwner(),
                                                [](const std::uint8_t*, int) {}));
    const auto started = std::chrono::steady_clock::now();
    // Called for its duration. A discovery that ended as failed returns at once, while one still
    // counted as pending would use the full 5000 ms and break the 4 s limit on the next line.
    client->waitForDiscovery(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    const auto lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MetricBridge: service discovery error"), lines.end());
    client->closeBLEConnection();
}

}  // namespace
}  // namespace quenza
