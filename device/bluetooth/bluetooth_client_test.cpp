/*
 * Runs the RFCOMM client and its bridge against a simulated headset with shortened timings, and
 * judges them by return values, open-channel counts and system-log lines. Each start() replaces
 * the simulator, while the log recorder lives as long as the test, so a loop that reads the log
 * clears it between cases. Closing returns before the channels are really closed: that is done by
 * delayed tasks on the main queue, which waitForTeardown() waits out. Late SDP answers get their
 * own fixture, whose platform holds each answer back until the test releases it.
 */
#include "device/bluetooth/bluetooth_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "device/engine/mac_listener.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/connection/connection.hpp"
#include "device/base/headset_commands.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::RecordingLogger;
using testing::simDevice;
using testing::SystemLogLines;
using testing::waitUntil;

constexpr const char* KR28_ADDRESS = "AA:BB:CC:DD:EE:01";

// The log writes a failed open completion as a signed decimal, so the unsigned status is
// reinterpreted first: 0xe00002e2 would read -536870174. An open call that fails at once is logged
// in hex instead and doesn't go through here.
std::string signedStatus(std::uint32_t status) { return std::to_string(static_cast<std::int32_t>(status)); }

// For cases that wait out an open's time-out on purpose: a quarter second.
RfcommTiming briefOpenTiming() {
    // Only the number of polls is changed; the interval between them stays the one
    // fastRfcommTiming() sets.
    RfcommTiming timing = testing::fastRfcommTiming();
    timing.openPolls = 50;
    return timing;
}

class BluetoothClientTest : public ::testing::Test {
protected:
    // The new simulator is built before the assignment destroys the previous one, so the two
    // overlap briefly. The returned reference is good until the next start() or reset of the
    // pointer.
    testing::SimBluetooth& start(std::vector<sim::DeviceConfig> devices,
                                 RfcommTiming timing = testing::fastRfcommTiming()) {
        sim::Config config;
        config.devices = std::move(devices);
        bluetooth = std::make_unique<testing::SimBluetooth>(config, timing);
        return *bluetooth;
    }
    sim::DeviceConfig kr28() { return simDevice(sim::Model::KR28, KR28_ADDRESS); }

    // Lines in this order, others between them allowed.
    void expectInOrder(const std::vector<std::string>& expected) {
        // Works on a snapshot, so lines logged later are not seen. The search resumes one past
        // each match, so a line expected twice, such as the two "SDP failed" of a retried query,
        // must have been logged twice. A failed ASSERT here leaves this helper only, and the
        // calling test goes on.
        const auto lines = systemLog.lines();
        auto at = lines.begin();
        for (const auto& line : expected) {
            at = std::find(at, lines.end(), line);
            ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
            ++at;
        }
    }

    // Opens the command and data channels and turns streaming on.
    void startStreaming() {
        ASSERT_TRUE(RfcommBridge::openRFCOMMChannelForSendingCommands(KR28_ADDRESS));
        waitForTeardown();
        ASSERT_TRUE(bluetooth->client->openRFCOMMChannelForReceivingRawData());
        ASSERT_TRUE(RfcommBridge::sendCommand(ENABLE_EEG_COMMAND_RFCOMM).first);
        ASSERT_TRUE(RfcommBridge::sendCommand(ENABLE_RAW_MODE_COMMAND_RFCOMM).first);
    }

    // Everything the main queue holds until now has run.
    void waitForTeardown() {
        // The task is due 10 ms after any close deferred by teardownDelayMs before this call, so
        // those closes come first. It blocks the caller until the main queue has run the task, so
        // calling it from the main queue would wait for itself for ever.
        std::promise<void> done;
        mainQueue().after(std::chrono::milliseconds(bluetooth->client->timing().teardownDelayMs + 10),
                          [&] { done.set_value(); });
        done.get_future().wait();
    }

    // Members are destroyed in reverse order: the simulated Bluetooth goes first, while the log
    // recorders and the temporary home still exist.
    testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
    SystemLogLines systemLog;
    std::unique_ptr<testing::SimBluetooth> bluetooth;
};

TEST_F(BluetoothClientTest, CommandChannelOpenPaths) {
    // An empty configure leaves the device as kr28() made it. The query count must match exactly,
    // while the lines need only appear in order with others allowed between.
    struct Case {
        const char* what;
        std::function<void(sim::DeviceConfig&)> configure;
        std::string address;
        bool opens;
        int sdpQueries;
        std::vector<std::string> lines;
    };
    const std::string a = KR28_ADDRESS;
    const std::string timeout = signedStatus(RFCOMM_ERROR_TIMEOUT);
    // An open makes at most two tries in these cases. The SDP failure, for example, is asked once
    // per try and so counts 2 queries, while a cached record needs none, even when the first open
    // fails and the retry succeeds.
    const std::vector<Case> cases{
        {"unknown address", {}, "01:02:03:04:05:06", false, 0, {"🔴 BT: did not find 01:02:03:04:05:06"}},
        {"malformed address", {}, "AA:BB:CC:DD:EE", false, 0, {"🔴 BT: did not find AA:BB:CC:DD:EE"}},
        {"empty address", {}, "", false, 0, {"🔴 BT: did not find "}},
        {"lower-case address is read as the same device", {}, "aa:bb:cc:dd:ee:01", true, 0,
         {"✅ BT: " + a + " SDP cache hit (ch 1), opening channel directly", "[RFCOMM] connection was successful"}},
        {"cached channel", {}, a, true, 0,
         {"✅ BT: " + a + " SDP cache hit (ch 1), opening channel directly", "📶 BT: RFCOMM channel 1 opened correctly",
          "✅ BT: command channel ready", "[RFCOMM] connection was successful"}},
        {"SDP query", [](sim::DeviceConfig& d) { d.serviceRecordCached = false; }, a, true, 1,
         {"✅ BT: " + a + " device found, doing SDP query…", "📶 BT: RFCOMM channel 1 opened correctly",
          "✅ BT: command channel ready", "[RFCOMM] connection was successful"}},
        {"SDP failure, retried, fails",
         [](sim::DeviceConfig& d) {
             // Without the cached record the client has to ask, and because the query fails each
             // time, the retry has to ask again.
             d.serviceRecordCached = false;
             d.sdpFails = true;
         },
         a, false, 2,
         {"✅ BT: " + a + " device found, doing SDP query…", "🔴 BT: SDP failed",
          "⚠️ BT: command channel timed out, retrying over established ACL…", "🔴 BT: SDP failed",
          "[RFCOMM] connection was not successful"}},
        {"open error, retry opens", [](sim::DeviceConfig& d) { d.immediateOpenErrors = 1; }, a, true, 0,
         {"🔴 BT: error opening channel from cache (e00002e2)",
          "⚠️ BT: command channel timed out, retrying over established ACL…",
          "📶 BT: RFCOMM channel 1 opened correctly (retry)", "✅ BT: command channel ready",
          "[RFCOMM] connection was successful"}},
        {"open completes with an error, retry opens", [](sim::DeviceConfig& d) { d.openFailuresBeforeSuccess = 1; },
         a, true, 0,
         {"📶 BT: RFCOMM channel 1 opened correctly", "🔴 BT: error al abrir canal (" + timeout + ")",
          "⚠️ BT: command channel timed out, retrying over established ACL…",
          "📶 BT: RFCOMM channel 1 opened correctly (retry)", "[RFCOMM] connection was successful"}},
        {"channel never opens", [](sim::DeviceConfig& d) { d.openCompleteDelayMs = 60'000; }, a, false, 0,
         {"📶 BT: RFCOMM channel 1 opened correctly", "⚠️ BT: command channel timed out, retrying over established ACL…",
          "📶 BT: RFCOMM channel 1 opened correctly (retry)", "[RFCOMM] connection was not successful"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::DeviceConfig device = kr28();
        if (c.configure) {
            c.configure(device);
        }
        // The log outlives the simulator, so lines of the case before could otherwise satisfy this
        // one.
        systemLog.clear();
        start({device}, briefOpenTiming());
        EXPECT_EQ(RfcommBridge::openRFCOMMChannelForSendingCommands(c.address.c_str()), c.opens);
        // The count belongs to this case's simulator alone, as each case starts a new one.
        EXPECT_EQ(bluetooth->sim.rfcomm->sdpQueryCount(), c.sdpQueries);
        expectInOrder(c.lines);
        RfcommBridge::closeAllRFCOMMChannels();
    }
    // The bridge takes a C string, so a null address has to be turned down before it is made into
    // a std::string.
    EXPECT_FALSE(RfcommBridge::openRFCOMMChannelForSendingCommands(nullptr));
}

TEST_F(BluetoothClientTest, DataChannelNeedsTheDeviceOfACommandChannelOpen) {
    start({kr28()});
    // The data channel open takes no address: it uses the device that the command channel open
    // found, so before that it has nothing to connect to.
    EXPECT_FALSE(bluetooth->client->openRFCOMMChannelForReceivingRawData());
    EXPECT_TRUE(systemLog.contains("🔴 BT: did not find device in openRFCOMMChannelForReceivingRawData"));
    ASSERT_TRUE(RfcommBridge::openRFCOMMChannelForSendingCommands(KR28_ADDRESS));
    EXPECT_TRUE(bluetooth->client->openRFCOMMChannelForReceivingRawData());
    expectInOrder({"✅ BT: data channel 25 opened", "✅ BT: data channel ready"});
    EXPECT_EQ(bluetooth->sim.rfcomm->openChannelCount(), 2);
}

// The open call succeeding says only that the open started; an open whose
// completion fails must not count as open.
TEST_F(BluetoothClientTest, ADataChannelWhoseOpenCompletionFailsIsNotOpen) {
    start({kr28()});
    ASSERT_TRUE(RfcommBridge::openRFCOMMChannelForSendingCommands(KR28_ADDRESS));
    // Set only after the command channel is open, so that the single failure falls on the data
    // channel.
    bluetooth->sim.rfcomm->failNextOpenCompletions(KR28_ADDRESS, 1);
    EXPECT_FALSE(bluetooth->client->openRFCOMMChannelForReceivingRawData());
    expectInOrder({"✅ BT: data channel 25 opened", "🔴 BT: error al abrir canal (" + signedStatus(RFCOMM_ERROR_TIMEOUT) + ")"});
    // A write must be refused too: the failed completion has to leave no data channel behind, not
    // merely make the open return false.
    const Bytes probe{0xF7, 0x05};
    EXPECT_FALSE(bluetooth->client->writeOnDataChannel(probe.data(), 2));
}

TEST_F(BluetoothClientTest, RepliesAreMatchedByIdentifierAndNeverReused) {
    sim::DeviceConfig device = kr28();
    device.battery = 64;
    // The headset stays silent on 0x1E, so the only reply that could answer it below is the one
    // the test files itself.
    device.faults.silentCommands = {0x1E};
    start({device});
    ASSERT_TRUE(RfcommBridge::openRFCOMMChannelForSendingCommands(KR28_ADDRESS));
    waitForTeardown();

    const CommandReply battery = RfcommBridge::sendCommand(GET_BATTERY_LEVEL_COMMAND_RFCOMM);
    ASSERT_TRUE(battery.first);
    // Guards the reads of bytes 7 to 9 that follow; the battery level is the last of them.
    ASSERT_GE(battery.second.size(), 10u);
    EXPECT_EQ(battery.second[COMMAND_ID_INDEX], 0x14);
    EXPECT_EQ(battery.second[9], 64);

    // A reply filed before the command is sent is not its answer.
    bluetooth->sim.rfcomm->sendFromHeadset(KR28_ADDRESS, {0xFF, 0x04, 0x00, 0x03, 0x09, 0x9A, 0x03, 0x1E, 0, 0, 1}, true);
    // Waits until the early reply is really filed. Sent any sooner, the command could meet it as a
    // fresh answer and the check would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !bluetooth->client->commandResponse(0x1E).empty(); }));
    EXPECT_FALSE(RfcommBridge::sendCommand(GET_CONNECTED_DEVICES_COUNT_COMMAND_RFCOMM).first);

    // Two bytes carry no identifier: sent, never answered here.
    EXPECT_FALSE(RfcommBridge::sendCommand(GET_BATTERY_LEVEL_COMMAND_TOLVAR).first);

    const CommandReply version = RfcommBridge::sendCommand(GET_APPLICATION_VERSION_COMMAND_RFCOMM);
    ASSERT_TRUE(version.first);
    // The version text starts right after the eight bytes that end with the identifier and runs to
    // the end of the frame, with no terminator to strip.
    EXPECT_EQ(std::string(version.second.begin() + 8, version.second.end()), device.firmware);
}

TEST_F(BluetoothClientTest, RepliesInPiecesAreJoinedAndShortOnesDropped) {
    start({kr28()});
    ASSERT_TRUE(RfcommBridge::openRFCOMMChannelForSendingCommands(KR28_ADDRESS));
    waitForTeardown();
    auto& rfcomm = *bluetooth->sim.rfcomm;
    // Byte 3 gives the number of bytes after the identifier, so this frame is 8 + 2 = 10 bytes
    // long. The first cut falls before that length byte, and the second just after the identifier,
    // where a client that ignored the length would file the reply two bytes short.
    const Bytes whole{0xFF, 0x04, 0x00, 0x02, 0x09, 0x9A, 0x03, 0x14, 0x00, 0x37};
    rfcomm.sendFromHeadset(KR28_ADDRESS, Bytes(whole.begin(), whole.begin() + 3), true);
    rfcomm.sendFromHeadset(KR28_ADDRESS, Bytes(whole.begin() + 3, whole.begin() + 8), true);
    rfcomm.sendFromHeadset(KR28_ADDRESS, Bytes(whole.begin() + 8, whole.end()), true);
    ASSERT_TRUE(waitUntil([&] { return !bluetooth->client->commandResponse(0x14).empty(); }));
    EXPECT_EQ(bluetooth->client->commandResponse(0x14), whole);

    // Not a reply frame and too short for an identifier: dropped; the next is filed whole.
    rfcomm.sendFromHeadset(KR28_ADDRESS, {0x09, 0x9A, 0x03, 0x49, 0x00}, true);
    // Were the dropped five bytes kept and joined to these, byte 7 would be 0x03 instead of 0x49
    // and nothing would be filed under 0x49.
    rfcomm.sendFromHeadset(KR28_ADDRESS, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x49, 0x09}, true);
    ASSERT_TRUE(waitUntil([&] { return !bluetooth->client->commandResponse(0x49).empty(); }));
    EXPECT_EQ(bluetooth->client->commandResponse(0x49), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x49, 0x09}));

    // An unfinished reply gives way to the next reply frame.
    rfcomm.sendFromHeadset(KR28_ADDRESS, {0xFF, 0x04, 0x00, 0x09, 0x09, 0x9A}, true);
    // The frame before it announces 8 + 9 = 17 bytes but brings 6. Joined, the two would make 15,
    // still too few, and this reply would never be filed.
    rfcomm.sendFromHeadset(KR28_ADDRESS, {0xFF, 0x04, 0x00, 0x01, 0x09, 0x9A, 0x03, 0x60, 0x00}, true);
    ASSERT_TRUE(waitUntil([&] { return !bluetooth->client->commandResponse(0x60).empty(); }));
    EXPECT_EQ(bluetooth->client->commandResponse(0x60).size(), 9u);
}

TEST_F(BluetoothClientTest, AReplyCountsOnlyWithinItsWait) {
    struct Case {
        int delayMs;
        bool answered;
    };
    // Ten look-ups 20 ms apart in these tests.
    for (const Case c : {Case{40, true}, Case{400, false}}) {
        sim::DeviceConfig device = kr28();
        device.faults.replyDelayMs = c.delayMs;
        start({device});
        ASSERT_TRUE(RfcommBridge::openRFCOMMChannelForSendingCommands(KR28_ADDRESS));
        waitForTeardown();
        EXPECT_EQ(RfcommBridge::sendCommand(GET_BATTERY_LEVEL_COMMAND_RFCOMM).first, c.answered) << c.delayMs;
        RfcommBridge::closeAllRFCOMMChannels();
        // Lets the deferred closes run before the next case replaces this simulator.
        waitForTeardown();
    }
}

TEST_F(BluetoothClientTest, TheDisconnectWindowDropsTrafficAndDefersTheCloses) {
    // Replies may take up to 2 s, as on a loaded machine; a refused command
    // waits that long too, so the window is held open below.
    RfcommTiming timing = testing::fastRfcommTiming();
    timing.replyLookups = 100;
    sim::Config config;
    config.devices = {kr28()};
    bluetooth = std::make_unique<testing::SimBluetooth>(config, timing);
    startStreaming();
    // Raw mode is reported once data has begun to flow, which is some time after the command that
    // asks for it was answered.
    ASSERT_TRUE(waitUntil([] { return RfcommBridge::deviceIsInRawMode(); }));
    // Logged for the first block of a streaming period only.
    const auto lines = systemLog.lines();
    // rfind from position 0 can match only at the start of the line, so this counts lines with
    // that prefix. Many blocks may have arrived by now, yet just one line is expected.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("📡 BT: ", 0) == 0; }),
              1);

    // The deferred closes run on the main queue, kept busy here until the steps
    // inside the window are done, however long they take. A test that ends
    // early drops the promise, which frees the queue.
    std::promise<void> release;
    // Tells the test that the main queue has entered the blocking task. Closing before that would
    // leave it open whether the queue is really held.
    std::promise<void> holding;
    // The closure owns its share of the future, so the wait does not depend on the test's locals,
    // whereas holding is borrowed and is used before the test moves on.
    mainQueue().async([released = release.get_future().share(), &holding] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    EXPECT_TRUE(RfcommBridge::closeAllRFCOMMChannels());
    // Raw mode ends with the call itself, although the channels are still open.
    EXPECT_FALSE(RfcommBridge::deviceIsInRawMode());
    expectInOrder({"🔒 BT: disconnect called, will close channels after 200ms delay",
                   "🔒 BT: disconnect complete, RFCOMM channel teardown deferred 200ms"});
    // The old channels stay open until the deferred closes; a new attachment
    // meanwhile opens its channel but may not use it yet.
    EXPECT_EQ(bluetooth->sim.rfcomm->openChannelCount(), 2);
    ASSERT_TRUE(RfcommBridge::openRFCOMMChannelForSendingCommands(KR28_ADDRESS));
    // A reply arriving inside the window is dropped.
    bluetooth->sim.rfcomm->sendFromHeadset(KR28_ADDRESS, {0xFF, 0x04, 0x00, 0x02, 0x09, 0x9A, 0x03, 0x49, 0, 1}, true);
    // The delivery queue runs its tasks in order, so once this empty one is done the reply above
    // has been delivered. Without it, the empty result below could just mean that the reply was
    // still on its way.
    ASSERT_TRUE(bluetooth->sim.rfcomm->deliveryQueue().sync([] {}));
    EXPECT_TRUE(bluetooth->client->commandResponse(0x49).empty());
    EXPECT_FALSE(RfcommBridge::sendCommand(GET_BATTERY_LEVEL_COMMAND_RFCOMM).first);
    EXPECT_TRUE(systemLog.contains("⚠️ BT: ignoring sendCommand because isDisconnecting=YES"));
    // The two old channels, still waiting to be closed, and the new command channel.
    EXPECT_EQ(bluetooth->sim.rfcomm->openChannelCount(), 3);
    release.set_value();
    // The closes were held up behind the blocked task, so they run once it is released, ahead of
    // the task this waits for.
    waitForTeardown();
    expectInOrder({"🔒 BT: channel for sending commands has been closed (delayed)",
                   "🔒 BT: channel for sending raw data has been closed (delayed)"});
    // The window is over, so the same command that was refused above is now answered on the new
    // channel.
    EXPECT_TRUE(RfcommBridge::sendCommand(GET_BATTERY_LEVEL_COMMAND_RFCOMM).first);
    // The channel opened after the disconnect was left alone.
    EXPECT_EQ(bluetooth->sim.rfcomm->openChannelCount(), 1);
}

TEST_F(BluetoothClientTest, TheQueriesAnswerWithoutMakingTheClient) {
    // No simulator is started in this test, so there is no client to ask. Both calls must answer
    // from that alone, and the empty log shows that they did no Bluetooth work.
    EXPECT_FALSE(RfcommBridge::deviceIsInRawMode());
    EXPECT_TRUE(RfcommBridge::closeAllRFCOMMChannels());
    EXPECT_TRUE(systemLog.lines().empty());
}

// A detach on the main queue while a connection thread closes the channels:
// neither waits for the other.
TEST_F(BluetoothClientTest, ConcurrentClosesFromTheMainQueueAndAConnectionThreadBothFinish) {
    start({kr28()});
    startStreaming();
    std::atomic<int> closes{0};
    std::thread connectionThread([&] {
        for (int i = 0; i < 20; ++i) {
            RfcommBridge::closeAllRFCOMMChannels();
            ++closes;
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The close runs on the main queue while this thread waits for it. If a close waited for
        // the main queue itself, or for a thread that does, the test would hang here instead of
        // failing a check.
        ASSERT_TRUE(mainQueue().sync([&] {
            RfcommBridge::closeAllRFCOMMChannels();
            ++closes;
        }));
    }
    connectionThread.join();
    // 20 closes from each side; those that find nothing left to close must return as well.
    EXPECT_EQ(closes, 40);
    waitForTeardown();
    EXPECT_EQ(bluetooth->sim.rfcomm->openChannelCount(), 0);
}

// Adds up the bytes handed to its callback. The callback keeps a bare pointer to this object, so
// the object must outlive the time the callback is in place.
class CountingData {
public:
    Listener::DataCallback callback() {
        return [this](const std::uint8_t*, int length) { bytes += length; };
    }
    // Atomic because the test reads it while data may still be arriving on another thread.
    std::atomic<long> bytes{0};
};

TEST_F(BluetoothClientTest, NoDataCallbackRunsAfterTheChannelsClose) {
    start({kr28()});
    MacListener listener(makeProtocol(PROTOCOL_KR28));
    listener.closePauseMs = 0;
    Connection connection("connecting", KR28_ADDRESS, "KR28", ConnectionOptions{}, std::thread{}, "");
    ASSERT_TRUE(listener.openCommandChannel(connection));
    waitForTeardown();
    CountingData first;
    CountingData second;
    ASSERT_TRUE(listener.openDataChannel(KR28_ADDRESS, connection, first.callback()));
    ASSERT_TRUE(listener.sendCommand(ENABLE_EEG_COMMAND_RFCOMM).first);
    ASSERT_TRUE(listener.sendCommand(ENABLE_RAW_MODE_COMMAND_RFCOMM).first);
    ASSERT_TRUE(waitUntil([&] { return first.bytes > 0; }));

    // A second open puts its callback in place before the first one goes.
    ASSERT_TRUE(listener.openDataChannel(KR28_ADDRESS, connection, second.callback()));
    // Taken once the second open has returned. From then on the first callback must stay still,
    // and waiting for data on the second one shows that the stream did go on meanwhile.
    const long firstTotal = first.bytes;
    ASSERT_TRUE(waitUntil([&] { return second.bytes > 0; }));
    EXPECT_EQ(first.bytes, firstTotal);

    ASSERT_TRUE(listener.closeAllTransportChannels());
    // Taken when the close has returned, so a callback still running at that moment, or started
    // later, would show as a larger total after the teardown.
    const long secondTotal = second.bytes;
    // The headset streams on until the deferred close; none of it may arrive.
    waitForTeardown();
    EXPECT_EQ(second.bytes, secondTotal);
}

TEST_F(BluetoothClientTest, AListenerGoingAwayUnclosedForgetsOnlyItsOwnCallback) {
    start({kr28()});
    Connection connection("connecting", KR28_ADDRESS, "KR28", ConnectionOptions{}, std::thread{}, "");
    auto older = std::make_unique<MacListener>(makeProtocol(PROTOCOL_KR28));
    auto newer = std::make_unique<MacListener>(makeProtocol(PROTOCOL_KR28));
    ASSERT_TRUE(older->openCommandChannel(connection));
    waitForTeardown();
    CountingData first;
    CountingData second;
    ASSERT_TRUE(older->openDataChannel(KR28_ADDRESS, connection, first.callback()));
    ASSERT_TRUE(older->sendCommand(ENABLE_EEG_COMMAND_RFCOMM).first);
    ASSERT_TRUE(older->sendCommand(ENABLE_RAW_MODE_COMMAND_RFCOMM).first);
    ASSERT_TRUE(waitUntil([&] { return first.bytes > 0; }));
    // The newer listener takes over the data callback while the older one, which opened the
    // command channel, is still alive.
    ASSERT_TRUE(newer->openDataChannel(KR28_ADDRESS, connection, second.callback()));

    // The older listener's forget names a callback that is no longer in place.
    older.reset();
    // Read after the older listener is gone: growth from here on means that its destruction left
    // the newer callback in place.
    const long beforeNewerGoes = second.bytes;
    ASSERT_TRUE(waitUntil([&] { return second.bytes > beforeNewerGoes; }));

    // The newer one takes its own with it: a witness put in place afterwards
    // receives data, and the newer one's callback none.
    newer.reset();
    const long secondTotal = second.bytes;
    CountingData witness;
    // The stream is still running, as no listener closed the channels. Data reaching the witness
    // therefore shows that the newer callback stays silent because it was removed and not for want
    // of data.
    const RawDataTicket ticket = bluetooth->client->setRawDataHandler(witness.callback());
    ASSERT_TRUE(waitUntil([&] { return witness.bytes > 0; }));
    EXPECT_EQ(second.bytes, secondTotal);
    // The callback points at the local witness, so it is taken out before that goes away.
    bluetooth->client->clearRawDataHandler(ticket);
}


// A platform whose SDP answers come only when the test releases them, as a
// slow link's would; opens complete at once, on its delivery thread.
class SlowSdpPlatform final : public RfcommPlatform {
public:
    // Knows two headsets and returns the address itself as the device; an empty string stands for
    // not found.
    std::string findDevice(const std::string& address) override {
        return address == FIRST || address == SECOND ? address : std::string{};
    }
    // Has a record only for addresses added by cache() or answerOldest(), and then gives channel 1
    // whichever service is asked for.
    ServiceRecordLookup lookUpServiceRecord(const std::string& address, const std::uint8_t (&)[16]) override {
        std::lock_guard lock(mutex_);
        return cached_.count(address) != 0 ? ServiceRecordLookup{true, 1} : ServiceRecordLookup{};
    }
    // Success means only that the question was taken. The delegate is kept as a weak pointer, so
    // an unanswered query doesn't keep it alive.
    std::uint32_t performSdpQuery(const std::string& address, std::weak_ptr<RfcommDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(address, std::move(delegate));
        return RFCOMM_SUCCESS;
    }
    std::uint32_t openChannelAsync(const std::string& address, std::uint8_t, std::weak_ptr<RfcommDelegate> delegate,
                                   RfcommChannelHandle& channel) override {
        std::lock_guard lock(mutex_);
        // Handles are never reused, which lets channels_ and closed_ tell an old channel from a
        // new one to the same address.
        channel = nextHandle_++;
        channels_[channel] = address;
        // Captures the handle by value, as the caller's reference may be gone when the task runs.
        // The completion comes on the delivery thread, never from inside this call.
        delivery_.async([delegate, channel] {
            if (auto receiver = delegate.lock()) {
                receiver->rfcommChannelOpenComplete(channel, RFCOMM_SUCCESS);
            }
        });
        return RFCOMM_SUCCESS;
    }
    std::uint32_t writeSync(RfcommChannelHandle channel, const std::uint8_t*, std::size_t) override {
        std::lock_guard lock(mutex_);
        // Records the address behind the handle, so a test can tell which headset a command went
        // to. A handle that was never given out makes at() throw.
        writtenTo_.push_back(channels_.at(channel));
        return RFCOMM_SUCCESS;
    }
    std::uint32_t closeChannel(RfcommChannelHandle channel) override {
        std::lock_guard lock(mutex_);
        // The channel stays in channels_, and as closed_ is a set, closing it twice counts once.
        closed_.insert(channel);
        return RFCOMM_SUCCESS;
    }

    void cache(const std::string& address) {
        std::lock_guard lock(mutex_);
        cached_.insert(address);
    }
    std::size_t asked() {
        std::lock_guard lock(mutex_);
        return asked_.size();
    }
    // Answers the oldest query still unanswered, with the record learnt, and
    // waits until the delegate has taken it.
    void answerOldest() {
        // The query is taken out under the lock but delivered without it: the delegate may look up
        // the record and open a channel in response, and both of those lock the same mutex.
        std::pair<std::string, std::weak_ptr<RfcommDelegate>> query;
        {
            std::lock_guard lock(mutex_);
            ASSERT_FALSE(asked_.empty());
            query = asked_.front();
            asked_.erase(asked_.begin());
            // Learnt before the answer is delivered, so a look-up made in response finds the
            // channel.
            cached_.insert(query.first);
        }
        delivery_.sync([query] {
            if (auto receiver = query.second.lock()) {
                receiver->sdpQueryComplete(query.first, RFCOMM_SUCCESS);
            }
        });
        delivery_.sync([] {});  // and the opens it started
    }
    // The channels opened to each address and never closed.
    std::map<std::string, int> unclosed() {
        std::lock_guard lock(mutex_);
        std::map<std::string, int> open;
        for (const auto& [handle, address] : channels_) {
            // An address whose channels are all closed still gets an entry, with 0. With handles 1
            // and 2 opened to one address and 1 closed, the result is 1.
            open[address] += closed_.count(handle) == 0 ? 1 : 0;
        }
        return open;
    }
    std::vector<std::string> writtenTo() {
        std::lock_guard lock(mutex_);
        return writtenTo_;
    }

    static constexpr const char* FIRST = "AA:BB:CC:DD:EE:01";
    static constexpr const char* SECOND = "AA:BB:CC:DD:EE:02";

private:
    // Guards the containers and nextHandle_, which are used from the client's threads, the
    // delivery thread and the test.
    std::mutex mutex_;
    std::set<std::string> cached_;
    std::vector<std::pair<std::string, std::weak_ptr<RfcommDelegate>>> asked_;
    std::map<RfcommChannelHandle, std::string> channels_;
    std::set<RfcommChannelHandle> closed_;
    std::vector<std::string> writtenTo_;
    RfcommChannelHandle nextHandle_ = 1;
    SerialQueue delivery_{"com.quenza.test.slow-sdp"};
};

class LateSdpAnswerTest : public ::testing::Test {
protected:
    testing::TempHome home;
    SystemLogLines systemLog;
    // Shared with the client, so the test can release answers and inspect channels even after it
    // has replaced the client.
    std::shared_ptr<SlowSdpPlatform> platform = std::make_shared<SlowSdpPlatform>();
    std::shared_ptr<BluetoothClient> client =
        std::make_shared<BluetoothClient>(platform, mainQueue(), briefOpenTiming());
};

TEST_F(LateSdpAnswerTest, AnAnswerForAHeadsetThatGaveUpOpensNothingAndTheNextHeadsetKeepsItsCommands) {
    const std::string a = SlowSdpPlatform::FIRST;
    const std::string b = SlowSdpPlatform::SECOND;
    EXPECT_FALSE(client->openRFCOMMChannelForSendingCommands(a));  // asked twice, answered never
    ASSERT_EQ(platform->asked(), 2U);
    platform->answerOldest();  // the attach gave up; the client still names the headset
    EXPECT_EQ(platform->unclosed()[a], 0);

    client->disconnect();
    client->awaitTeardown();
    // With its record cached, the second headset opens without a query, so the oldest question
    // left is still the first headset's retry.
    platform->cache(b);
    ASSERT_TRUE(client->openRFCOMMChannelForSendingCommands(b));
    platform->answerOldest();  // the retry's answer, after another headset attached
    EXPECT_EQ(platform->unclosed()[a], 0);
    // The late answer must neither open a channel to the first headset nor disturb the one to the
    // second.
    EXPECT_EQ(platform->unclosed()[b], 1);
    const std::uint8_t command[] = {0x09, 0x9A, 0x03, 0x14};
    ASSERT_TRUE(client->sendCommand(command, sizeof command));
    EXPECT_EQ(platform->writtenTo(), std::vector<std::string>{b});
    // One line for each of the two late answers: the one before any other headset attached, and
    // the one after.
    EXPECT_EQ(systemLog.count("⚠️ BT: ignoring an SDP answer for " + a + " that no attach is waiting for"), 2);
    client->disconnect();
    client->awaitTeardown();
}

TEST_F(LateSdpAnswerTest, TheFirstAnswerArrivingDuringTheRetryLeavesOneCommandChannel) {
    // Each try waits 2 s, not a quarter of one: the late answer passes three
    // threads on its way to the retry, which a loaded machine can hold up that long.
    RfcommTiming patient = testing::fastRfcommTiming();
    patient.openPollMs = 20;
    patient.openPolls = 100;
    client = std::make_shared<BluetoothClient>(platform, mainQueue(), patient);
    const std::string a = SlowSdpPlatform::FIRST;
    // The first query's answer comes once the retry has asked again.
    std::thread late([&] {
        if (waitUntil([&] { return platform->asked() == 2; }, std::chrono::minutes(1))) {
            platform->answerOldest();
        }
    });
    const bool opened = client->openRFCOMMChannelForSendingCommands(a);
    // Joined before the ASSERT, because returning from the test with a joinable thread would
    // terminate the process.
    late.join();
    ASSERT_TRUE(opened);
    platform->answerOldest();  // the retry's own answer, no longer awaited
    // The first answer opened the channel during the retry; the second, coming after that, must
    // not add another.
    EXPECT_EQ(platform->unclosed()[a], 1);
    client->disconnect();
    client->awaitTeardown();
}

// The link-lost handler hears of a streaming link that the headset drops,
// once, and of nothing the client closes or forgets itself.
TEST_F(BluetoothClientTest, TheLinkLostHandlerHearsOnlyOfALinkTheHeadsetDrops) {
    struct Case {
        const char* what;
        std::function<void(BluetoothClient&, RawDataTicket)> before;  // then the headset drops the link
        bool channelsHeld;  // the client still holds the channels when the link drops
        int told;
    };
    const std::vector<Case> cases{
        {"the headset drops the link", [](BluetoothClient&, RawDataTicket) {}, true, 1},
        {"the client closed the channels first", [](BluetoothClient& client, RawDataTicket) { client.disconnect(); },
         false, 0},
        {"its data handler was cleared",
         [](BluetoothClient& client, RawDataTicket ticket) { client.clearRawDataHandler(ticket); }, true, 0},
        {"a newer data handler took its place",
         [](BluetoothClient& client, RawDataTicket) { client.setRawDataHandler([](const std::uint8_t*, int) {}); },
         true, 0},
    };
    constexpr auto DROP_AFTER = std::chrono::milliseconds(1500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::DeviceConfig device = kr28();
        device.faults.linkDropAfterMs = static_cast<int>(DROP_AFTER.count());
        // Taken before the simulator starts, so the drop comes no sooner than DROP_AFTER from
        // here. That makes the check below strict: less than 1500 ms passed means that the link
        // was still up.
        const auto linkUp = std::chrono::steady_clock::now();
        start({device});
        startStreaming();
        std::atomic<int> told{0};
        CountingData data;
        const RawDataTicket ticket = bluetooth->client->setRawDataHandler(data.callback());
        // The handler is tied to the ticket of the data handler, which is why clearing or
        // replacing that one silences it.
        bluetooth->client->setLinkLostHandler(ticket, [&](LinkLoss) { ++told; });
        ASSERT_TRUE(waitUntil([&] { return data.bytes > 0; }));
        ASSERT_LT(std::chrono::steady_clock::now() - linkUp, DROP_AFTER) << "the link dropped too early for the case";
        c.before(*bluetooth->client, ticket);
        if (c.channelsHeld) {
            // The client logs the drop when it still holds the channel. When it has closed first
            // there is no such line to wait for, so the other branch sleeps until 300 ms after the
            // drop is due.
            ASSERT_TRUE(waitUntil([&] { return systemLog.contains("🔒 BT: data channel closed"); }));
        } else {
            std::this_thread::sleep_until(linkUp + DROP_AFTER + std::chrono::milliseconds(300));
        }
        // Gives work still on the main queue time to run, so that a second or an unwanted call is
        // counted too.
        waitForTeardown();
        EXPECT_EQ(told, c.told);
        // Both handlers refer to locals of this loop pass, so the client goes before they do.
        // Clearing the log keeps this case's closing line from ending the next case's wait early.
        bluetooth.reset();
        systemLog.clear();
    }
}

}  // namespace
}  // namespace quenza
