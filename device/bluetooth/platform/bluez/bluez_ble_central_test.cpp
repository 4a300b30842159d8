// The BlueZ backend's BLE centrals against BlueZoo, with a simulated KR28
// served as a GATT application on its own adapter.
#include "device/bluetooth/platform/bluez/bluez_ble_central.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "device/bluetooth/platform/bluez/bluez_peripheral_identifier.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/base/headset_commands.hpp"
#include "device/testing/bluez_test_world.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::bluez {
namespace {

using testing::waitUntil;

// The address the simulated KR28 and its adapter use. It is unlike the Tolvar's 20:CD:39:00:00:02
// in the tests below, so an identifier made from it names this headset alone.
constexpr const char* CENTRAL_KR28 = "20:CD:39:00:00:01";
constexpr const char* KR28_NAME = "KR28-7101";
// The last six bytes are those of CENTRAL_KR28 in the same order, so a change of the address has
// to be made here too. The scan test compares the whole value.
const Bytes KR28_MANUFACTURER_DATA{0x9A, 0x09, 0x20, 0xCD, 0x39, 0x00, 0x00, 0x01};

// Every delegate call, in order, and whether each ran on the central's queue.
class RecordingDelegate final : public BleCentralDelegate {
public:
    // The queue is held by reference, to ask isCurrent() in each callback, so it must outlive the
    // delegate. The fixture ensures this by declaring queue before delegate.
    explicit RecordingDelegate(SerialQueue& queue) : queue_(queue) {}

    // The state is recorded as its number: the tests wait for "state 5" where they expect
    // PoweredOn and "state 4" where they expect PoweredOff. Renumbering BleCentralState would make
    // those waits time out.
    void centralDidUpdateState(BleCentralState state) override {
        record("state " + std::to_string(static_cast<int>(state)));
    }
    // Adverts go to a list of their own and leave no line in lines(), so a scan that reports the
    // same headset many times does not disturb checks on the recorded lines.
    void didDiscoverPeripheral(BlePeripheralHandle peripheral, const BleAdvertisement& advertisement) override {
        std::lock_guard lock(mutex_);
        onQueue_ = onQueue_ && queue_.isCurrent();
        adverts_.emplace_back(peripheral, advertisement);
    }
    void didConnectPeripheral(BlePeripheralHandle) override { record("connected"); }
    void didFailToConnectPeripheral(BlePeripheralHandle, const std::string& error) override {
        record("failed: " + error);
    }
    void didDisconnectPeripheral(BlePeripheralHandle, const std::string& error) override {
        record("disconnected: " + error);
    }
    // An empty error means success and leaves the line as "services: " with its trailing space.
    // waitFor compares whole lines, so waiting for "services: " accepts success alone, while a
    // search in lines() for the same text finds failures too.
    void didDiscoverServices(BlePeripheralHandle, const std::string& error) override { record("services: " + error); }
    void didDiscoverCharacteristics(BlePeripheralHandle, const std::string& service, const std::string& error) override {
        record("characteristics " + service + ": " + error);
    }
    void didUpdateNotificationState(BlePeripheralHandle, const std::string& uuid, bool notifying,
                                    const std::string& error) override {
        record("notifying " + uuid + " " + (notifying ? "on" : "off") + ": " + error);
    }
    // Values are kept with their characteristic's UUID and not as lines, so valuesOf can give back
    // the exact bytes in the order they came. The error is not recorded.
    void didUpdateValue(BlePeripheralHandle, const std::string& uuid, const Bytes& value, const std::string&) override {
        std::lock_guard lock(mutex_);
        onQueue_ = onQueue_ && queue_.isCurrent();
        values_.emplace_back(uuid, value);
    }
    void didWriteValue(BlePeripheralHandle, const std::string& uuid, const std::string& error) override {
        record("written " + uuid + ": " + error);
    }

    // Waits up to 15 seconds for a line equal to the given one. Lines recorded before the call
    // count too, so a line that has already come once is found at once. The mutex is taken anew
    // for each check, which lets callbacks record in between.
    bool waitFor(const std::string& line) {
        return waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
            },
            std::chrono::seconds(15));
    }
    std::string lines() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& line : lines_) {
            all += line + "\n";
        }
        return all;
    }
    // Gives the first advert with this name, or nullopt when none has come yet. It is a copy,
    // because adverts_ may grow and move its elements as soon as the lock is released.
    std::optional<std::pair<BlePeripheralHandle, BleAdvertisement>> advertOf(const std::string& name) {
        std::lock_guard lock(mutex_);
        for (const auto& advert : adverts_) {
            if (advert.second.localName == name) {
                return advert;
            }
        }
        return std::nullopt;
    }
    std::vector<Bytes> valuesOf(const std::string& uuid) {
        std::lock_guard lock(mutex_);
        std::vector<Bytes> found;
        for (const auto& [from, value] : values_) {
            if (from == uuid) {
                found.push_back(value);
            }
        }
        return found;
    }
    // One call off the queue makes this false for good, since each callback combines its own check
    // with the earlier result. With no calls at all it is true, so it proves something only after
    // a test has seen callbacks.
    bool everyCallOnTheQueue() {
        std::lock_guard lock(mutex_);
        return onQueue_;
    }

private:
    // Takes mutex_ itself, so a caller must not hold it: std::mutex cannot be locked twice by one
    // thread.
    void record(const std::string& line) {
        std::lock_guard lock(mutex_);
        onQueue_ = onQueue_ && queue_.isCurrent();
        lines_.push_back(line);
    }

    SerialQueue& queue_;
    std::mutex mutex_;
    bool onQueue_ = true;
    std::vector<std::string> lines_;
    std::vector<std::pair<BlePeripheralHandle, BleAdvertisement>> adverts_;
    std::vector<std::pair<std::string, Bytes>> values_;
};

// Reads the whole log afresh on each call, so it can be polled while BlueZoo is still writing. If
// the file cannot be opened the result is empty, and a wait for some text in it simply goes on.
std::string bluezooLog(const testing::BluezWorld& world) {
    std::ifstream in(world.folder() + "/bluezoo.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs one world, delegate and central per test. SetUp only fills config; each test calls start()
// itself, so it can replace config.devices first. Members are destroyed in reverse order, which
// lets queue outlive both the delegate and the central that refer to it.
class BluezBleCentralTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto kr28 = testing::simDevice(sim::Model::KR28, CENTRAL_KR28);
        kr28.name = KR28_NAME;
        config.devices = {kr28};
    }
    // The recorded lines and BlueZoo's log are printed before stop(), which destroys the world the
    // log is read through. The check of world covers a test that failed before start().
    void TearDown() override {
        if (HasFailure() && world) {
            std::printf("%s\n--- BlueZoo ---\n%s\n", delegate->lines().c_str(), bluezooLog(world->world).c_str());
        }
        stop();
    }

    // The simulated BlueZ is set up before the central that connects to it. The central is given
    // only a weak_ptr to the delegate, so the fixture's shared_ptr is what keeps callbacks
    // arriving.
    void start() {
        world = std::make_unique<testing::BluezTestWorld>(config, false);
        delegate = std::make_shared<RecordingDelegate>(queue);
        central = BluezBleCentralFactory().makeCentral(delegate, queue);
    }
    // The central is detached and destroyed while BlueZoo still runs, and the world goes last.
    // Nothing happens when both are already gone, so a test may call this itself before TearDown
    // does. The delegate stays until the next start() replaces it.
    void stop() {
        if (central) {
            central->detach();
        }
        central.reset();
        world.reset();
    }

    // Scans until the KR28 is seen; its handle.
    BlePeripheralHandle find() {
        central->scanForPeripherals();
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // need a void function. On a timeout the caller gets NO_BLE_PERIPHERAL and has to check
        // for it.
        EXPECT_TRUE(waitUntil([&] { return delegate->advertOf(KR28_NAME).has_value(); }, std::chrono::seconds(15)));
        central->stopScan();
        const auto advert = delegate->advertOf(KR28_NAME);
        return advert ? advert->first : NO_BLE_PERIPHERAL;
    }

    testing::TempHome home;
    sim::Config config;
    SerialQueue queue{"com.quenza.test.central"};
    std::unique_ptr<testing::BluezTestWorld> world;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<BleCentral> central;
};

TEST_F(BluezBleCentralTest, AScanFindsTheKr28WithItsNameAndManufacturerData) {
    start();
    ASSERT_TRUE(delegate->waitFor("state 5"));
    EXPECT_EQ(central->state(), BleCentralState::PoweredOn);
    const BlePeripheralHandle kr28 = find();
    ASSERT_NE(kr28, NO_BLE_PERIPHERAL);
    EXPECT_EQ(delegate->advertOf(KR28_NAME)->second.manufacturerData, KR28_MANUFACTURER_DATA);
    EXPECT_EQ(central->peripheralIdentifier(kr28), peripheralIdentifierForAddress(CENTRAL_KR28));
    // Looking the headset up by identifier must give the very handle the scan gave, so a caller
    // can use either way to reach the same peripheral.
    EXPECT_EQ(central->retrievePeripherals({peripheralIdentifierForAddress(CENTRAL_KR28)}),
              std::vector<BlePeripheralHandle>{kr28});
    // No simulated device has the address ending in 09. An identifier that matches nothing is left
    // out of the result, not answered with an empty handle.
    EXPECT_TRUE(central->retrievePeripherals({peripheralIdentifierForAddress("20:CD:39:00:00:09")}).empty());
    EXPECT_TRUE(delegate->everyCallOnTheQueue());
}

// A headset whose link BlueZ made with no GATT service (BR/EDR, as for a
// dual-mode headset paired so) is asked for over LE once; BlueZoo has no
// ConnectDevice, so the discovery fails with that answer instead of
// reporting no services as found.
TEST_F(BluezBleCentralTest, ALinkWithNoGattServiceAsksForLeAndFailsTheDiscoveryWhenThatFails) {
    constexpr const char* TOLVAR = "20:CD:39:00:00:02";
    // Replaces the KR28 from SetUp, and so must come before start(), which builds the world from
    // config.
    config.devices = {testing::simDevice(sim::Model::Tolvar, TOLVAR)};
    start();
    ASSERT_TRUE(delegate->waitFor("state 5"));
    // No scan is run here: the headset is looked up among the devices BlueZ already knows, as a
    // paired one would be.
    const auto found = central->retrievePeripherals({peripheralIdentifierForAddress(TOLVAR)});
    ASSERT_EQ(found.size(), 1U);
    central->connect(found.front());
    ASSERT_TRUE(delegate->waitFor("connected"));
    central->discoverServices(found.front());
    // Waits for a discovery result of either kind, since the error's wording comes from elsewhere.
    // The checks below then tell them apart: "services: \n" would be a success, "services: over
    // LE: " is the failed ask for LE.
    ASSERT_TRUE(waitUntil([&] { return delegate->lines().find("services: ") != std::string::npos; },
                          std::chrono::seconds(15)));
    const std::string lines = delegate->lines();
    EXPECT_EQ(lines.find("services: \n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("services: over LE: "), std::string::npos) << lines;
}

// The kernel's LE links as the central asks for them: each ask noted
// ("<local> -> <address> <type>") and answered at once with `answer`.
struct LeLinkAsks {
    // Shared between the test and the fake through a shared_ptr: the central owns its LeLinks, and
    // the test still has to read what was asked of them. The mutex is needed because the asks
    // arrive on another thread than the test's.
    std::mutex mutex;
    std::vector<std::string> asks;
    std::string answer;

    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return asks;
    }
};

// Notes each request and reports the prepared answer without touching a radio. An empty answer
// stands for a link that was made, other text for the reason it failed.
class FakeLeLinks final : public LeLinks {
public:
    explicit FakeLeLinks(std::shared_ptr<LeLinkAsks> asks) : asks_(std::move(asks)) {}

    std::unique_ptr<LeLinkAttempt> open(const std::string& local, const std::string& address, bool random,
                                        Done done) override {
        std::string answer;
        {
            std::lock_guard lock(asks_->mutex);
            asks_->asks.push_back(local + " -> " + address + (random ? " random" : " public"));
            answer = asks_->answer;
        }
        // The answer is given from the fake's own queue and not from inside open(), so done does
        // not run on the caller's stack. It is copied out first, so asks_->mutex is not held while
        // done runs.
        queue_.async([done = std::move(done), answer] { done(answer); });
        return std::make_unique<LeLinkAttempt>();
    }

private:
    std::shared_ptr<LeLinkAsks> asks_;
    SerialQueue queue_{"com.quenza.test.le-link"};
};

// Counts matches that do not overlap, because each search resumes behind the last match: "aa" in
// "aaaa" is found at 0 and 2 and gives 2. The part must not be empty, or the search would stay at
// the same place for ever.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A link that resolved with no GATT service asks for the LE link once per
// connect, whether BlueZ shows ServicesResolved before Connect's answer,
// right after it or later, and never once the connect was cancelled. The
// adapter answers ConnectDevice as bluetoothd 5.66 does for a device it
// knows, so the kernel is asked for the link from the central's adapter;
// its failure fails the discovery saying both, and a link it made leaves
// the discovery waiting for the services BlueZ reads over it.
TEST(BluezBleCentralFallbackTest, ALinkWithNoGattServiceAsksForLeOnceWhicheverComesFirst) {
    constexpr const char* TOLVAR = "20:CD:39:00:00:02";
    constexpr const char* RESOLVED_LATE = "Services of 20:CD:39:00:00:02 resolved after the Connect answer";
    constexpr const char* LE_ASKED = "ConnectDevice asked for 20:CD:39:00:00:02";
    constexpr const char* HOST_IS_DOWN = "Host is down";
    // resolvedAfterMs is the delay of ServicesResolved behind Connect's answer, with nullopt for
    // before it. cancelBeforeResolved cancels the connect during that delay, and an empty
    // kernelAnswer means the kernel made the link.
    struct Case {
        const char* name;
        std::optional<int> resolvedAfterMs;
        bool cancelBeforeResolved;
        const char* kernelAnswer;
    };
    const Case cases[] = {{"resolved before the answer", std::nullopt, false, HOST_IS_DOWN},
                          {"resolved right after the answer", 0, false, HOST_IS_DOWN},
                          {"resolved 500 ms after the answer", 500, false, HOST_IS_DOWN},
                          {"resolved 500 ms after the answer, the kernel's link made", 500, false, ""},
                          {"cancelled before it resolved", 500, true, HOST_IS_DOWN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The world, queue, delegate and central are all made anew for each case. The log
        // therefore starts afresh, and the count of ConnectDevice calls below belongs to one case
        // only.
        testing::TempHome home;
        testing::BluezWorld world(true, "", 1, {c.resolvedAfterMs, true});
        world.addAdapter(0, testing::HOST_ADAPTER);
        // The second adapter plays the headset. Pairing it with adapter 0 and trusting the host
        // make it a device BlueZ knows, so retrievePeripherals finds it without a scan.
        world.addAdapter(1, TOLVAR);
        world.pair(0, 1, false);
        world.trustHost(0, 1);
        SerialQueue queue{"com.quenza.test.central"};
        auto delegate = std::make_shared<RecordingDelegate>(queue);
        auto kernel = std::make_shared<LeLinkAsks>();
        kernel->answer = c.kernelAnswer;
        // The maker captures the shared record, not a ready-made fake, because the central asks
        // for LeLinks of its own and will own what it gets.
        auto central = BluezBleCentralFactory([kernel] { return std::make_unique<FakeLeLinks>(kernel); })
                           .makeCentral(delegate, queue);
        ASSERT_TRUE(delegate->waitFor("state 5"));
        const auto found = central->retrievePeripherals({peripheralIdentifierForAddress(TOLVAR)});
        ASSERT_EQ(found.size(), 1U);
        central->connect(found.front());
        ASSERT_TRUE(delegate->waitFor("connected")) << delegate->lines() << bluezooLog(world);
        // Asked for as soon as the connect is reported, so in the 500 ms cases the request
        // normally comes before the services resolve and has to wait inside the central.
        central->discoverServices(found.front());
        if (c.cancelBeforeResolved) {
            central->cancelPeripheralConnection(found.front());
            ASSERT_TRUE(delegate->waitFor("disconnected: "));
        }
        // Without this wait the cancelled case could be checked before its 500 ms were over, and
        // finding no ask for LE would then prove nothing. In the first case the services resolve
        // before the answer, so there is no such log line to wait for.
        if (c.resolvedAfterMs) {
            ASSERT_TRUE(waitUntil([&] { return bluezooLog(world).find(RESOLVED_LATE) != std::string::npos; },
                                  std::chrono::seconds(15)));
        }
        // True for the first three cases. The fourth has an empty kernelAnswer, so its link is
        // made; the fifth was cancelled, so nothing is asked for.
        const bool fails = !c.cancelBeforeResolved && *c.kernelAnswer != '\0';
        if (fails) {
            ASSERT_TRUE(waitUntil([&] { return delegate->lines().find("services: ") != std::string::npos; },
                                  std::chrono::seconds(15)))
                << delegate->lines() << bluezooLog(world);
        } else if (!c.cancelBeforeResolved) {
            // A link that was made leaves the discovery pending and gives the delegate no line to
            // wait for, so the request to the kernel is the sign that the fallback ran.
            ASSERT_TRUE(waitUntil([&] { return !kernel->all().empty(); }, std::chrono::seconds(15)))
                << delegate->lines() << bluezooLog(world);
        }
        // Whatever the central still had queued has reached BlueZoo and the delegate.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The queue is serial, so an empty block run to its end means that every callback queued
        // earlier has been recorded.
        queue.sync([] {});
        const std::string lines = delegate->lines();
        const std::string log = bluezooLog(world);
        // An exact count, because a second ask is as wrong as none: ServicesResolved and Connect's
        // answer can each come last, and only one of them may set off the fallback.
        EXPECT_EQ(countOf(log, LE_ASKED), c.cancelBeforeResolved ? 0U : 1U) << lines << log;
        EXPECT_EQ(kernel->all(), c.cancelBeforeResolved
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{std::string(testing::HOST_ADAPTER) + " -> " + TOLVAR +
                                                                " public"});
        // A failed discovery is reported once, with BlueZ's refusal and the kernel's reason in one
        // message. In the other two cases there must be no services line at all, neither a success
        // nor a failure.
        if (fails) {
            EXPECT_EQ(countOf(lines, "services: "), 1U) << lines;
            EXPECT_NE(lines.find("services: over LE: BlueZ knows the headset over classic Bluetooth (BR/EDR) and "
                                 "will not connect its LE side (Already Exists), and the kernel's LE link failed: "
                                 "Host is down"),
                      std::string::npos)
                << lines;
        } else {
            EXPECT_EQ(lines.find("services: "), std::string::npos) << lines;
        }
        central->detach();
        central.reset();
    }
}

TEST_F(BluezBleCentralTest, ServicesNotificationsAndWritesGoThroughBluezInOrder) {
    start();
    const BlePeripheralHandle kr28 = find();
    ASSERT_NE(kr28, NO_BLE_PERIPHERAL);
    central->connect(kr28);
    ASSERT_TRUE(delegate->waitFor("connected"));
    central->discoverServices(kr28);
    ASSERT_TRUE(delegate->waitFor("services: "));
    const auto services = central->services(kr28);
    ASSERT_EQ(services.size(), 2u);
    // Handle order, whatever order the object paths sort in; characteristics once asked for.
    EXPECT_EQ(services[0].uuid, KR28_BLE_SERVICE_UUID);
    EXPECT_EQ(services[1].uuid, sim::KR28_EEG_SERVICE_UUID);
    EXPECT_TRUE(services[0].characteristics.empty());
    central->discoverCharacteristics(kr28, KR28_BLE_SERVICE_UUID);
    ASSERT_TRUE(delegate->waitFor("characteristics " + KR28_BLE_SERVICE_UUID + ": "));
    const auto explored = central->services(kr28);
    ASSERT_EQ(explored[0].characteristics.size(), 2u);
    EXPECT_EQ(explored[0].characteristics[0].uuid, KR28_BLE_WRITE_CHAR_UUID);
    EXPECT_EQ(explored[0].characteristics[0].properties, BLE_PROPERTY_WRITE | BLE_PROPERTY_WRITE_WITHOUT_RESPONSE);
    EXPECT_EQ(explored[0].characteristics[1].uuid, KR28_BLE_NOTIFY_CHAR_UUID);
    EXPECT_EQ(explored[0].characteristics[1].properties, BLE_PROPERTY_NOTIFY);
    EXPECT_TRUE(explored[1].characteristics.empty());

    central->setNotifyValue(kr28, KR28_BLE_NOTIFY_CHAR_UUID, true);
    ASSERT_TRUE(delegate->waitFor("notifying " + KR28_BLE_NOTIFY_CHAR_UUID + " on: "));
    auto& peripheral = *world->peripherals.at(CENTRAL_KR28);
    std::vector<Bytes> sent;
    // Each frame differs in its last byte, from 0 to 19, so comparing the whole lists shows a
    // lost, repeated or reordered notification. A view that kept just the latest value would fail
    // here.
    for (std::uint8_t i = 0; i < 20; ++i) {
        sent.push_back({0x09, 0x9A, 0x03, 0x50, i});
        peripheral.notify(KR28_BLE_NOTIFY_CHAR_UUID, sent.back());
    }
    ASSERT_TRUE(waitUntil([&] { return delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID).size() >= 20; }));
    EXPECT_EQ(delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID), sent);

    // A command the simulated KR28 answers through BlueZ, with the write type BlueZ was given.
    central->writeValue(kr28, KR28_BLE_WRITE_CHAR_UUID, {0x09, 0x9A, 0x03, 0x31}, BleWriteType::WithResponse);
    central->writeValue(kr28, KR28_BLE_WRITE_CHAR_UUID, {0x09, 0x9A, 0x03, 0x3E}, BleWriteType::WithoutResponse);
    ASSERT_TRUE(waitUntil([&] { return peripheral.writes().size() == 2; }));
    EXPECT_EQ(peripheral.writes()[0].type, "request");
    EXPECT_EQ(peripheral.writes()[1].type, "command");
    // Searches all the values, because the reply follows the 20 frames above on the same
    // characteristic and its place among them is not fixed.
    EXPECT_TRUE(waitUntil([&] {
        const auto replies = delegate->valuesOf(KR28_BLE_NOTIFY_CHAR_UUID);
        return std::find(replies.begin(), replies.end(), Bytes{0x09, 0x9A, 0x03, 0x31, 0xF1}) != replies.end();
    }));
    EXPECT_TRUE(delegate->waitFor("written " + KR28_BLE_WRITE_CHAR_UUID + ": "));
    // BlueZ's refusal reaches the delegate.
    central->writeValue(kr28, KR28_BLE_NOTIFY_CHAR_UUID, {1}, BleWriteType::WithResponse);
    // This characteristic offers only notify, as checked above, so BlueZ refuses the write. Its
    // message must arrive unchanged as the error of didWriteValue.
    EXPECT_TRUE(delegate->waitFor("written " + KR28_BLE_NOTIFY_CHAR_UUID + ": Write not permitted"));

    central->cancelPeripheralConnection(kr28);
    // A disconnection the caller asked for has an empty error, unlike a lost link, which carries a
    // reason.
    ASSERT_TRUE(delegate->waitFor("disconnected: "));
    // Asks the simulated adapter itself, so a central that merely reported the disconnection and
    // left the link up would fail.
    EXPECT_TRUE(waitUntil([&] { return !world->world.connected(0, CENTRAL_KR28); }));
    EXPECT_TRUE(delegate->everyCallOnTheQueue());
}

TEST_F(BluezBleCentralTest, TheLinkDroppingAndBluezForgettingTheDeviceAreDisconnections) {
    // Both rounds build a fresh world and delegate through start(), so the second cannot pass on a
    // line recorded in the first.
    for (const bool forget : {false, true}) {
        SCOPED_TRACE(forget ? "device removed" : "device disconnected");
        start();
        const BlePeripheralHandle kr28 = find();
        central->connect(kr28);
        ASSERT_TRUE(delegate->waitFor("connected"));
        if (forget) {
            world->world.removeDevice(0, CENTRAL_KR28);  // BlueZoo drops the link on the way, so either reason
        } else {
            world->world.disconnect(0, CENTRAL_KR28);
        }
        // Looks for the beginning of the line only, because the reason after it may differ when
        // the device is removed. The exact reason is checked just for the plain disconnection.
        EXPECT_TRUE(waitUntil([&] { return delegate->lines().find("disconnected: ") != std::string::npos; }));
        if (!forget) {
            EXPECT_NE(delegate->lines().find("disconnected: the link was lost"), std::string::npos);
        }
        stop();
    }
}

// Each BlueZ discovery reports an advertiser when it starts and only much
// later again (BlueZoo here every 30 s; the kernel under bluetoothd hears each
// advertiser once per scan, which it runs for 10.24 s): a headset the start
// of the scan missed is heard because the central starts its scan again.
TEST(BluezBleCentralScanTest, AHeadsetTheScanMissedAtItsStartIsHeardSoon) {
    testing::TempHome home;
    testing::BluezWorld world(true, "", 30);
    world.addAdapter(0, testing::HOST_ADAPTER);
    auto kr28 = testing::simDevice(sim::Model::KR28, CENTRAL_KR28);
    kr28.name = KR28_NAME;
    world.addAdapter(1, CENTRAL_KR28, KR28_NAME);
    SerialQueue queue{"com.quenza.test.central"};
    auto delegate = std::make_shared<RecordingDelegate>(queue);
    auto central = BluezBleCentralFactory().makeCentral(delegate, queue);
    ASSERT_TRUE(delegate->waitFor("state 5"));
    central->scanForPeripherals();
    // The headset must appear after the discovery has looked around, or the first report would
    // already contain it and the restart of the scan would go untested.
    ASSERT_TRUE(waitUntil([&] { return bluezooLog(world).find("Scanning for devices") != std::string::npos; },
                          std::chrono::seconds(15)));
    // The headset begins to advertise just after the discovery looked.
    testing::BluezKr28Peripheral advertising(kr28, 1);
    // Twelve seconds are well below the 30 seconds until BlueZoo's own next report, so hearing the
    // headset in time needs a scan started again.
    const bool heard = waitUntil([&] { return delegate->advertOf(KR28_NAME).has_value(); }, std::chrono::seconds(12));
    central->detach();
    central.reset();
    EXPECT_TRUE(heard) << bluezooLog(world);
}

TEST_F(BluezBleCentralTest, TheStateFollowsTheAdapterAndNoDelegateCallStartsAfterDetach) {
    start();
    ASSERT_TRUE(delegate->waitFor("state 5"));
    world->world.setPowered(0, false);
    EXPECT_TRUE(delegate->waitFor("state 4"));
    EXPECT_EQ(central->state(), BleCentralState::PoweredOff);
    world->world.setPowered(0, true);
    EXPECT_TRUE(delegate->waitFor("state 5"));
    central->detach();
    queue.sync([] {});  // behind whatever the central queued before its detach
    const std::string before = delegate->lines();
    world->world.removeAdapter(1);
    world->world.removeAdapter(0);
    // The central's own state still follows the adapters after the detach. Waiting for Unsupported
    // shows that it has seen the removal, so the absence of a new delegate line below means
    // something.
    EXPECT_TRUE(waitUntil([&] { return central->state() == BleCentralState::Unsupported; }));
    // Lets any callback the removal may have queued run before the lines are compared with those
    // from before it.
    queue.sync([] {});
    EXPECT_EQ(delegate->lines(), before);
}

TEST(PeripheralIdentifierTest, IsANameBasedUuidOfTheAddress) {
    // Computed apart: SHA-256 of the namespace bytes and "AA:BB:CC:DD:EE:01", version 8, variant 10.
    EXPECT_EQ(peripheralIdentifierForAddress("AA:BB:CC:DD:EE:01"), "8CC9F0DF-35FA-82EF-AFBC-A5AB38691CFC");
    // The case of the letters makes no difference, so both spellings of an address name the same
    // peripheral.
    EXPECT_EQ(peripheralIdentifierForAddress("aa:bb:cc:dd:ee:01"), "8CC9F0DF-35FA-82EF-AFBC-A5AB38691CFC");
    EXPECT_NE(peripheralIdentifierForAddress("AA:BB:CC:DD:EE:02"), peripheralIdentifierForAddress("AA:BB:CC:DD:EE:01"));
    // Five pairs instead of six are no address, and give no identifier.
    EXPECT_EQ(peripheralIdentifierForAddress("AA:BB:CC:DD:EE"), "");
}

}  // namespace
}  // namespace quenza::bluez
