// The metric-mode listener over simulated BLE headsets.
#include "device/engine/mac_ble_listener.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "device/bluetooth/ble_bridge.hpp"
#include "device/engine/mac_listener.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/base/headset_commands.hpp"
#include "device/engine/streamers/csv_streamer.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/collecting_streamer.hpp"
#include "device/testing/loopback_http_server.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::CollectingStreamer;
using testing::countOf;
using testing::RecordedCallbacks;
using testing::RecordingLogger;
using testing::simBleCentrals;
using testing::simDevice;
using testing::statusLinesFor;
using testing::waitUntil;

constexpr const char* BLE_KR28_A = "AA:BB:CC:DD:EE:01";
constexpr const char* BLE_KR28_B = "AA:BB:CC:DD:EE:02";

// The session type matters beyond the set-up: closing a recording connection writes the stop
// command for a Metrics session alone.
ConnectionOptions metricsOverBle() {
    ConnectionOptions options;
    options.connectionType = ConnectionType::BLE;
    options.sessionType = SessionType::Metrics;
    return options;
}

// The data callback's deliveries, sentinels included.
struct DataCalls {
    // Deliveries come from the thread that handles notifications while the test thread reads, so
    // each access to `blocks` takes this lock.
    std::mutex mutex;
    std::vector<Bytes> blocks;
    Listener::DataCallback callback() {
        // The callback keeps a pointer to this object, so the listener must be closed, which
        // clears its callback, before the object goes away.
        return [this](const std::uint8_t* bytes, int length) {
            std::lock_guard lock(mutex);
            blocks.emplace_back(bytes, bytes + length);
        };
    }
    // Compares whole blocks, so a numbered sentinel is found only by its own number.
    bool saw(const Bytes& block) {
        std::lock_guard lock(mutex);
        return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
    }
    // Everything but the raw-data sentinels AA FE xx.
    std::vector<Bytes> withoutSentinels() {
        std::lock_guard lock(mutex);
        std::vector<Bytes> kept;
        for (const auto& block : blocks) {
            // All three conditions are needed: AA 01 and AA 07 are raw data under test and must be
            // kept, whereas AA FE 05 is a marker.
            if (!(block.size() == 3 && block[0] == 0xAA && block[1] == 0xFE)) {
                kept.push_back(block);
            }
        }
        return kept;
    }
    void clear() {
        std::lock_guard lock(mutex);
        blocks.clear();
    }
};

// Everything one simulated attachment needs. `ble` points into the object held by `listener` and
// is valid as long as that is. The thread must be joined before destruction, because destroying a
// joinable std::thread terminates the process.
struct BleAttachment {
    Connection* connection = nullptr;
    std::shared_ptr<Listener> listener;
    MacBLEListener* ble = nullptr;
    std::shared_ptr<CollectingStreamer> streamer = std::make_shared<CollectingStreamer>();
    std::thread thread;
    DataCalls data;

    // Each packet is first classed as focus or not, then compared with the argument. With three
    // focus and two sensor-quality packets, true gives 3 and false gives 2.
    std::size_t packetsOfType(bool focus) const {
        std::size_t count = 0;
        for (const auto& packet : streamer->snapshot()) {
            count += (dynamic_cast<const ProtocolKR28P2DataPacket*>(packet.get()) != nullptr) == focus ? 1 : 0;
        }
        return count;
    }
};

// Fixture for the tests below. A test first calls simulate(), then either open() for the bare
// channels with the data captured, or attach() for the full set-up on its own thread. TearDown
// closes whatever is left, so a test may stop at a failed assertion without leaving a thread
// running.
class MacBleListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The firmware lookup is sent to the local server below, so a set-up needs no network.
        setenv("QUENZA_FIRMWARE_MANIFEST_BASE", manifestServer.url("/bucket").c_str(), 1);
        // The recorder is shared by the whole process; lines from an earlier test would spoil the
        // exact counts made here.
        RecordedCallbacks::instance().clear();
        BleBridge::setClientTimingForTests(testing::fastBleClientTiming());
    }

    void TearDown() override {
        for (auto& attachment : attachments) {
            // The order counts: detaching ends the threads that use the registry entries, and the
            // entries go last. The detach also runs before the registry lock is taken, since a
            // close takes that lock itself.
            detach(attachment);
        }
        attachments.clear();
        std::unique_lock lock(connectionsMutex);
        connections.clear();
    }

    void simulate(std::vector<sim::DeviceConfig> devices) {
        sim::Config config;
        config.devices = std::move(devices);
        // The simulation must exist before a listener opens a channel, so tests call this first.
        bluetooth = std::make_unique<testing::SimBluetooth>(config);
    }

    BleAttachment& make(const std::string& id) {
        Connection* record = nullptr;
        {
            std::unique_lock lock(connectionsMutex);
            // An id used before gets its existing entry back, with the status it had; a test that
            // cares sets the status itself. The pointer is used after the lock is released, so the
            // entry has to stay in the registry until TearDown.
            record = &connections.try_emplace(id, "connecting", id, "KR28", metricsOverBle(), std::thread{}, "")
                          .first->second;
        }
        BleAttachment& attachment = attachments.emplace_back();
        attachment.connection = record;
        attachment.listener = createListener(makeProtocol(PROTOCOL_KR28), ConnectionType::BLE);
        // The timing settings and the owner id belong to the concrete class, not to Listener.
        attachment.ble = dynamic_cast<MacBLEListener*>(attachment.listener.get());
        // Shortened from the default 3000 ms because several cases run into the timeout on
        // purpose: the five in the sorting test cost about 2 s instead of 15 s.
        attachment.ble->bleTiming.replyTimeoutMs = 400;
        record->setListener(attachment.listener);
        record->addStreamer(attachment.streamer);
        return attachment;
    }

    // The whole set-up and read loop on a connection thread, as an attach runs it.
    BleAttachment& attach(const std::string& id) {
        BleAttachment& attachment = make(id);
        // The thread captures a reference to the deque's element. Adding another attachment at the
        // end does not move existing ones, which a vector would not guarantee.
        attachment.thread = std::thread([&attachment] { attachment.listener->init(*attachment.connection, 0); });
        return attachment;
    }

    // Only the two channels, opened on the test thread, the data going to `data`.
    BleAttachment& open(const std::string& id) {
        BleAttachment& attachment = make(id);
        EXPECT_TRUE(attachment.listener->openCommandChannel(*attachment.connection));
        // Needs the command channel first, since the listener refuses a data channel while it is
        // not connected.
        EXPECT_TRUE(attachment.listener->openDataChannel(id, *attachment.connection, attachment.data.callback()));
        return attachment;
    }

    void detach(BleAttachment& attachment) {
        // Closing comes first so that the connection thread loses its transport, then it is asked
        // to stop, then joined. Calling this again for an attachment already closed is fine, and
        // those made by open() have no thread to join.
        attachment.listener->closeAllTransportChannels();
        attachment.connection->requestStop();
        if (attachment.thread.joinable()) {
            attachment.thread.join();
        }
    }

    // Once this raw-data sentinel reached the data callback, everything the
    // headset sent before it has been handled.
    void drain(BleAttachment& attachment, const std::string& id) {
        // The number makes each marker distinct: the first is AA FE 01, the next AA FE 02. It
        // would repeat after 256 calls; the sorting test, the heaviest user, makes 55.
        const Bytes sentinel{0xAA, 0xFE, static_cast<std::uint8_t>(++sentinels)};
        simBleCentrals().notifyFrom(id, KR28_BLE_NOTIFY_CHAR_UUID, sentinel);
        // Works for attachments made by open(), whose callback records into `data`. Raw data is
        // chosen as the marker because it is delivered whether or not a command is waiting.
        ASSERT_TRUE(waitUntil([&] { return attachment.data.saw(sentinel); }));
    }

    bool logged(const std::string& line) {
        const auto lines = log.messages();
        // Looks for the whole message, so a change of wording in the listener has to be made here
        // as well.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    void waitForStatus(BleAttachment& attachment, const std::string& status) {
        // The long limit covers a complete set-up on a slow machine; the wait ends as soon as the
        // status matches.
        ASSERT_TRUE(waitUntil([&] { return attachment.connection->getStatus() == status; }, std::chrono::seconds(20)))
            << "status stayed " << attachment.connection->getStatus();
    }

    // Declared first and therefore destroyed last, after everything that may still use files in
    // it.
    testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
    // Gives the same manifest for whatever path is requested.
    testing::LoopbackHttpServer manifestServer{[](const std::string&) {
        return testing::CannedResponse{200, "{\"version\": \"2.1.0\"}", "", 0};
    }};
    std::unique_ptr<testing::SimBluetooth> bluetooth;
    // A deque, because tests and connection threads keep references to its elements while more are
    // added.
    std::deque<BleAttachment> attachments;
    int sentinels = 0;
};

// These repeat the listener's status lines word for word; the table compares complete lines.
constexpr const char* QUEUED = "RX: command response queued for sendCommand()";
constexpr const char* DISCARDED = "unsolicited notification discarded (awaiting command response)";
constexpr const char* ACK_QUEUED = "ACK received, queued for command response";

// Runs a table of notifications through one open listener. Each row states what the command gets
// back, what reaches the data callback and which status lines appear, so a frame that takes the
// wrong branch shows up in at least one of the three.
TEST_F(MacBleListenerTest, NotificationsAreSortedByTheirBytesAndByWhatACommandAwaits) {
    struct Case {
        const char* what;
        std::optional<Bytes> command;  // sent while the headset answers with `sends`; none: no command waits
        std::vector<Bytes> sends;
        std::optional<Bytes> reply;    // what the command gets; none: it times out
        std::vector<Bytes> data;       // what reaches the data callback
        std::vector<std::string> status;
    };
    // Its fourth byte is 0x35, so rows that send this command expect a reply carrying 0x35 and see
    // 0x36 or 0x93 discarded.
    const Bytes START = START_SESSION_COMMAND;
    // Without a fourth byte the listener waits for 0xFF, which the row using this command relies
    // on.
    const Bytes SHORT{0x01, 0x02, 0x03};
    // The opening chunk of a record, index 0 with two payload bytes. Alone it completes nothing,
    // so the rows expect no data, no status line and no reply.
    const Bytes focusChunk{0x09, 0x9A, 0x03, 0x84, 0xAA, 0xFC, 0x02, 0x00, 0x00, 0x11, 0x22};
    const std::vector<Case> cases = {
        {"empty", {}, {{}}, {}, {}, {}},
        {"one byte", {}, {{0x09}}, {}, {}, {}},
        {"two-byte raw data", {}, {{0xAA, 0x01}}, {}, {{0xAA, 0x01}}, {}},
        {"two-byte 09 9A", {}, {{0x09, 0x9A}}, {}, {}, {}},
        {"another vendor", {}, {{0x09, 0x9B, 0x03, 0x35}}, {}, {}, {}},
        {"09 9A 03 alone", {}, {{0x09, 0x9A, 0x03}}, {}, {}, {QUEUED}},
        {"sensor quality", {}, {{0x09, 0x9A, 0x03, 0xE1, 0x02, 0x03}}, {}, {{0x09, 0x9A, 0x03, 0xE1, 0x02, 0x03}}, {}},
        {"calibration available", {}, {{0x09, 0x9A, 0x03, 0x93, 0x01}}, {}, {}, {"calibration profile available"}},
        {"calibration unavailable", {}, {{0x09, 0x9A, 0x03, 0x93, 0x02}}, {}, {}, {"calibration profile unavailable"}},
        {"0x93 of four bytes is a reply", {}, {{0x09, 0x9A, 0x03, 0x93}}, {}, {}, {QUEUED}},
        {"0x84 without AA FC is a reply", {}, {{0x09, 0x9A, 0x03, 0x84, 0x00, 0x00}}, {}, {}, {QUEUED}},
        {"a focus chunk", {}, {focusChunk}, {}, {}, {}},
        {"a reply nobody waits for", {}, {{0x09, 0x9A, 0x03, 0x36, 0xF1}}, {}, {}, {QUEUED}},
        {"an acknowledgement nobody waits for", {}, {{0xFF, 0x04, 0x01, 0x00}}, {}, {}, {}},
        {"another FF notification", {}, {{0xFF, 0x05, 0x01, 0x00}}, {}, {}, {}},
        {"an unknown first byte", {}, {{0x42, 0x9A, 0x03, 0x35}}, {}, {}, {}},
        {"its own reply", START, {{0x09, 0x9A, 0x03, 0x35, 0xF1}}, Bytes{0x09, 0x9A, 0x03, 0x35, 0xF1}, {}, {QUEUED}},
        {"another command's reply", START, {{0x09, 0x9A, 0x03, 0x36, 0xF1}}, {}, {}, {DISCARDED}},
        {"0x93 of four bytes while 0x35 waits", START, {{0x09, 0x9A, 0x03, 0x93}}, {}, {}, {DISCARDED}},
        {"09 9A 03 alone answers anything", START, {{0x09, 0x9A, 0x03}}, Bytes{0x09, 0x9A, 0x03}, {}, {QUEUED}},
        {"sensor quality during a wait is dropped", START,
         {{0x09, 0x9A, 0x03, 0xE1, 0x01, 0x01}, {0x09, 0x9A, 0x03, 0x35, 0xF1}}, Bytes{0x09, 0x9A, 0x03, 0x35, 0xF1},
         {}, {QUEUED}},
        {"raw data during a wait still flows", START, {{0xAA, 0x07}}, {}, {{0xAA, 0x07}}, {}},
        {"a focus chunk is no reply", START, {focusChunk}, {}, {}, {}},
        {"acknowledgement 81 is dropped while waiting", START, {{0xFF, 0x04, 0x01, 0x81}}, {}, {}, {}},
        {"a three-byte acknowledgement answers", START, {{0xFF, 0x04, 0x01}}, Bytes{0xFF, 0x04, 0x01}, {}, {ACK_QUEUED}},
        {"a three-byte command waits for FF", SHORT, {{0x09, 0x9A, 0x03, 0x35, 0x00}, {0x09, 0x9A, 0x03, 0xFF, 0x00}},
         Bytes{0x09, 0x9A, 0x03, 0xFF, 0x00}, {}, {DISCARDED, QUEUED}},
        {"the first of two replies", START, {{0x09, 0x9A, 0x03, 0x35, 0x01}, {0x09, 0x9A, 0x03, 0x35, 0x02}},
         Bytes{0x09, 0x9A, 0x03, 0x35, 0x01}, {}, {QUEUED, QUEUED}},
    };
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A)});
    BleAttachment& a = open(BLE_KR28_A);
    // The rows share the listener, so a reply left in the queue by one row is still there in the
    // next; each command clears the queue before it writes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drained before the recorders are cleared, so a late line of the previous row cannot be
        // counted for this one.
        drain(a, BLE_KR28_A);
        RecordedCallbacks::instance().clear();
        a.data.clear();
        if (c.command) {
            // The answers are scripted before the command is sent, because the simulated headset
            // sends them in response to the write.
            simBleCentrals().scriptReplies(BLE_KR28_A, *c.command, c.sends);
            const CommandReply reply = a.listener->sendCommand(*c.command);
            // A row without an expected reply runs until the timeout and must report failure, even
            // if other notifications came in meanwhile.
            EXPECT_EQ(reply.first, c.reply.has_value());
            if (c.reply) {
                EXPECT_EQ(reply.second, *c.reply);
            }
        } else {
            for (const auto& value : c.sends) {
                simBleCentrals().notifyFrom(BLE_KR28_A, KR28_BLE_NOTIFY_CHAR_UUID, value);
            }
        }
        // Commands return on their first reply, and notifications are handled on another thread.
        // This makes sure the rest has been sorted before the comparison.
        drain(a, BLE_KR28_A);
        EXPECT_EQ(a.data.withoutSentinels(), c.data);
        EXPECT_EQ(statusLinesFor(BLE_KR28_A), c.status);
    }
    // The first raw block set this and nothing but a close or a lost link clears it, so it still
    // holds after all rows.
    EXPECT_TRUE(a.listener->isStreamingRawData());

    // The second reply of the last case waits in the queue; the next command
    // empties it first and gets its own.
    simBleCentrals().scriptReplies(BLE_KR28_A, GET_CLOCK_COMMAND_BLE, {{0x09, 0x9A, 0x03, 0x32, 0xF1}});
    EXPECT_EQ(a.listener->sendCommand(GET_CLOCK_COMMAND_BLE).second, (Bytes{0x09, 0x9A, 0x03, 0x32, 0xF1}));
    // A leftover reply queued with no command waiting goes the same way.
    simBleCentrals().notifyFrom(BLE_KR28_A, KR28_BLE_NOTIFY_CHAR_UUID, {0x09, 0x9A, 0x03, 0x32, 0x99});
    // Makes sure the leftover is queued before the command starts. If it arrived during the wait,
    // its 0x32 would match and it would rightly be taken as the answer.
    drain(a, BLE_KR28_A);
    EXPECT_EQ(a.listener->sendCommand(GET_CLOCK_COMMAND_BLE).second, (Bytes{0x09, 0x9A, 0x03, 0x32, 0xF1}));
}

// Checks the chunk sequence from outside: a gap, a late start and a short header yield no packet,
// and a full run from 0 to 7 yields exactly one.
TEST_F(MacBleListenerTest, FocusChunksOutOfOrderAreDiscardedAndACompleteRecordBecomesAPacket) {
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A)});
    BleAttachment& a = open(BLE_KR28_A);
    // Builds a 25-byte chunk: six fixed bytes, the payload size 16, the index with its low byte
    // first, then 16 copies of `fill`. Index 2 becomes 02 00.
    const auto chunk = [](std::uint16_t index, std::uint8_t fill) {
        Bytes bytes{0x09, 0x9A, 0x03, 0x84, 0xAA, 0xFC, 16, static_cast<std::uint8_t>(index & 0xFF),
                    static_cast<std::uint8_t>(index >> 8)};
        bytes.insert(bytes.end(), 16, fill);
        return bytes;
    };
    const auto send = [&](const Bytes& value) {
        // Sent on the focus characteristic, unlike the sentinels. The listener sorts by content,
        // so both arrive in the same handler.
        simBleCentrals().notifyFrom(BLE_KR28_A, KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID, value);
    };
    send(chunk(0, 1));
    send(chunk(2, 1));  // chunk 1 missing: the record so far goes
    for (std::uint16_t index = 1; index < 8; ++index) {
        send(chunk(index, 1));  // no record begins with chunk 1
    }
    send({0x09, 0x9A, 0x03, 0x84, 0xAA, 0xFC});  // a header cut short
    drain(a, BLE_KR28_A);
    // Chunks 1 to 7 did arrive in sequence, so a processor that ignored the missing start would
    // show up here.
    EXPECT_EQ(a.packetsOfType(true), 0u);
    // Eight chunks of 16 bytes, 128 in all, complete one record. They also show that the earlier
    // discards left no state that spoils the next record.
    for (std::uint16_t index = 0; index < 8; ++index) {
        send(chunk(index, 0));
    }
    drain(a, BLE_KR28_A);
    ASSERT_EQ(a.packetsOfType(true), 1u);
    // A record filled with zeros gives a focus of exactly zero, so the comparison needs no
    // tolerance.
    EXPECT_EQ(dynamic_cast<const ProtocolKR28P2DataPacket&>(*a.streamer->snapshot().back()).focus(), 0.0f);
    EXPECT_EQ(countOf(statusLinesFor(BLE_KR28_A), QUEUED), 0);  // a cut chunk is no reply either
}

TEST_F(MacBleListenerTest, ConcurrentCommandsNeverTakeEachOthersReplies) {
    sim::DeviceConfig headset = simDevice(sim::Model::KR28, BLE_KR28_A);
    // The delay keeps each command waiting long enough for the other thread to reach the gate;
    // with instant replies the two might hardly overlap.
    headset.faults.replyDelayMs = 3;
    simulate({headset});
    BleAttachment& a = open(BLE_KR28_A);
    // Back to the normal timeout, so a slow machine does not turn a late reply into a mismatch.
    a.ble->bleTiming.replyTimeoutMs = 3000;
    const auto sender = [&](const Bytes& command, int& mismatches) {
        for (int i = 0; i < 25; ++i) {
            const CommandReply reply = a.listener->sendCommand(command);
            // The size is checked before the fourth byte is read. A timeout counts as a mismatch
            // too, since it would mean a reply was lost or discarded.
            if (!reply.first || reply.second.size() < 4 || reply.second[3] != command[3]) {
                ++mismatches;
            }
        }
    };
    int clockMismatches = 0;
    int sessionMismatches = 0;
    // Each thread gets a counter of its own, so the counters need no lock; they are read after
    // both joins. std::ref is required because std::thread copies its arguments.
    std::thread setUp(sender, GET_CLOCK_COMMAND_BLE, std::ref(clockMismatches));
    std::thread detaching(sender, GET_LAST_SESSION_ID_COMMAND, std::ref(sessionMismatches));
    setUp.join();
    detaching.join();
    EXPECT_EQ(clockMismatches, 0);
    EXPECT_EQ(sessionMismatches, 0);
}

TEST_F(MacBleListenerTest, TheFocusSubscriptionWaitsForItsCharacteristicToBeDiscovered) {
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A)});
    // 300 ms lies well within the default wait of 5000 ms, so the subscription succeeds only if
    // the set-up really waits for the discovery.
    simBleCentrals().delayCharacteristicDiscovery(sim::KR28_EEG_SERVICE_UUID, 300);
    BleAttachment& a = open(BLE_KR28_A);
    EXPECT_EQ(countOf(statusLinesFor(BLE_KR28_A), "P2 EEG data characteristic subscribed ✓"), 1);
    EXPECT_TRUE(logged("MacMetricListener: subscribed to P2 EEG data characteristic ✓"));
    // Without the service the wait ends and the attachment goes on without focus packets.
    detach(a);
    RecordedCallbacks::instance().clear();
    // Discovery now takes far longer than the 200 ms allowed below, which stands for a headset
    // whose focus service does not turn up in time.
    simBleCentrals().delayCharacteristicDiscovery(sim::KR28_EEG_SERVICE_UUID, 60000);
    BleAttachment& b = make(BLE_KR28_A);
    b.ble->bleTiming.discoveryWaitMs = 200;
    // Still succeeds: a missing focus characteristic costs the focus packets, not the connection.
    EXPECT_TRUE(b.listener->openCommandChannel(*b.connection));
    EXPECT_EQ(countOf(statusLinesFor(BLE_KR28_A), "P2 EEG data characteristic NOT found ✗"), 1);
    EXPECT_TRUE(logged("MacMetricListener: P2 EEG data characteristic not found — P2 data will not flow"));
}

// Follows a complete attach through set-up, streaming, the detach commands and the close, ending
// with how the listener behaves once it is closed.
TEST_F(MacBleListenerTest, AMetricAttachStreamsFocusAndSensorQualityAndTheDetachCommandsAreAnswered) {
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A)});
    BleAttachment& a = attach(BLE_KR28_A);
    waitForStatus(a, "connected");
    ASSERT_TRUE(waitUntil([&] { return a.packetsOfType(true) >= 3; }, std::chrono::seconds(20)));
    const auto lines = statusLinesFor(BLE_KR28_A);
    for (const char* line :
         {"P2 EEG data characteristic subscribed ✓", "Metric session: skipping Raw validate commands",
          "[CMD] Clock sync: OK ✓", "[CMD] set_calibration: OK ✓", "calibration profile available",
          "[CMD] start_session: OK — P2 data flowing", "Device connected"}) {
        // Exactly one of each, so a set-up step that is skipped or repeated fails as well.
        EXPECT_EQ(countOf(lines, line), 1) << line;
    }
    // Both arrive once a second: the focus path keeps the headset's pace (the
    // sensor-quality frames pass the connection thread, which may lag a little).
    const std::size_t focus = a.packetsOfType(true);
    const std::size_t quality = a.packetsOfType(false);
    // With 5 focus packets, 3 to 7 sensor-quality packets pass. The margin allows for the two
    // counts being taken at slightly different moments.
    EXPECT_LE(focus, quality + 2);
    EXPECT_LE(quality, focus + 2);
    for (const auto& packet : a.streamer->snapshot()) {
        if (const auto* sensor = dynamic_cast<const ProtocolKR28DataPacket*>(packet.get())) {
            EXPECT_EQ(sensor->packetType, KR28_SENSOR_QUALITY_PACKET);
        } else {
            // The reference cast throws for any other packet type, so an unexpected kind of packet
            // fails the test instead of being passed over.
            const float value = dynamic_cast<const ProtocolKR28P2DataPacket&>(*packet).focus();
            EXPECT_GE(value, 0.0f);
            EXPECT_LE(value, 1.0f);
        }
    }
    EXPECT_NE(a.listener->getDiscoveredCharacteristics(), "[]");
    // The detach commands go out while the link is open, because they need a reply; after the
    // close below they could not be sent.
    EXPECT_TRUE(a.listener->sendStopSessionCommand());
    EXPECT_TRUE(a.listener->deleteLastSession());
    EXPECT_TRUE(logged("deleteLastSession: success"));
    EXPECT_TRUE(a.listener->closeAllTransportChannels());
    // The close also removes the client from the registry, which is why the later query for
    // characteristics returns an empty list.
    EXPECT_EQ(BleBridge::clientForDevice(BLE_KR28_A), nullptr);
    EXPECT_FALSE(a.listener->sendCommand(GET_CLOCK_COMMAND_BLE).first);
    EXPECT_TRUE(logged("MacMetricListener: sendCommand called but not connected"));
    EXPECT_FALSE(a.listener->writeToCharacteristic(KR28_BLE_WRITE_CHAR_UUID, STOP_SESSION_COMMAND));
    EXPECT_FALSE(a.listener->subscribeToCharacteristic(KR28_BLE_NOTIFY_CHAR_UUID));
    EXPECT_EQ(a.listener->getDiscoveredCharacteristics(), "[]");
}

TEST_F(MacBleListenerTest, TheCloseWritesStopSessionOnlyForARecordingMetricsSession) {
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A)});
    // A new listener has no address yet: its close finds nothing and writes nothing.
    auto fresh = createListener(makeProtocol(PROTOCOL_KR28), ConnectionType::BLE);
    // Closing before any open counts as success, so callers need not track how far a set-up got.
    EXPECT_TRUE(fresh->closeAllTransportChannels());
    fresh.reset();
    for (const char* status : {"connected", "recording"}) {
        SCOPED_TRACE(status);
        // The second round opens the same headset again with a new listener on the same registry
        // entry.
        BleAttachment& a = open(BLE_KR28_A);
        // open() runs only the two channels, so the status is set by hand; the close compares it
        // with the recording status.
        a.connection->setStatus(status);
        RecordedCallbacks::instance().clear();
        EXPECT_TRUE(a.listener->closeAllTransportChannels());
        const std::vector<std::string> written{"[CMD] stop_session → write char (WriteWithResponse)",
                                               "[CMD] stop_session written ✓"};
        const bool recording = std::string(status) == "recording";
        std::vector<std::string> commands;  // the headset's reply to the command may follow them
        for (const auto& line : statusLinesFor(BLE_KR28_A)) {
            // Keeps the command lines alone, so a reply line that may or may not arrive before the
            // close does not affect the result.
            if (line.rfind("[CMD]", 0) == 0) {
                commands.push_back(line);
            }
        }
        EXPECT_EQ(commands, recording ? written : std::vector<std::string>{});
    }
}

// Drops the link in the middle of a recording and follows the consequences: failed status, the CSV
// streamer removed, one status line, and the message for the user.
TEST_F(MacBleListenerTest, ALinkLostWhileRecordingStopsTheRecordingAndTellsTheUser) {
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A)});
    BleAttachment& a = attach(BLE_KR28_A);
    waitForStatus(a, "connected");
    const std::string path = home.path() + "/session.csv";
    auto csv = std::make_shared<CSVStreamer>(path, *a.connection);
    // The test gives up its own reference in the move below, so this weak pointer expires once the
    // connection has let the streamer go.
    std::weak_ptr<CSVStreamer> watch = csv;
    a.connection->addStreamer(std::move(csv));
    a.connection->resetRecordingStartTime();
    a.connection->setStatus("recording");
    ASSERT_TRUE(waitUntil([&] { return a.packetsOfType(true) >= 2; }, std::chrono::seconds(20)));

    simBleCentrals().dropLink(BLE_KR28_A);
    waitForStatus(a, "failed");
    // Awaited separately, because the status may change before the streamer has been released.
    ASSERT_TRUE(waitUntil([&] { return watch.expired(); }));
    for (const auto& streamer : a.connection->streamersSnapshot()) {
        EXPECT_NE(streamer->name, CSV_STREAMER_NAME);
    }
    // Read after the streamer is gone, so nothing is still writing to the file.
    const std::string rows = testing::readFile(path);
    EXPECT_GE(std::count(rows.begin(), rows.end(), '\n'), 2);
    EXPECT_EQ(countOf(statusLinesFor(BLE_KR28_A), "BLE link lost — headset disconnected ✗"), 1);
    // The notification is the handling's last step.
    EXPECT_TRUE(waitUntil([] {
        for (const auto& note : RecordedCallbacks::instance().callsNamed("notifications")) {
            if (nlohmann::json::parse(note.text)["message"] == BLE_LINK_LOST_WHILE_RECORDING_MESSAGE) {
                return true;
            }
        }
        return false;
    }));
    // The lost link has already cleared the connected flag, so the command is refused at once,
    // while a close afterwards still succeeds.
    EXPECT_FALSE(a.listener->sendStopSessionCommand());
    EXPECT_TRUE(a.listener->closeAllTransportChannels());
}

TEST_F(MacBleListenerTest, TwoHeadsetsAttachedAtOnceStayIndependent) {
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A), simDevice(sim::Model::KR28, BLE_KR28_B)});
    BleAttachment& a = attach(BLE_KR28_A);
    BleAttachment& b = attach(BLE_KR28_B);
    waitForStatus(a, "connected");
    waitForStatus(b, "connected");
    ASSERT_TRUE(waitUntil([&] { return a.packetsOfType(true) >= 2 && b.packetsOfType(true) >= 2; },
                          std::chrono::seconds(20)));
    const auto clientA = BleBridge::clientForDevice(BLE_KR28_A);
    ASSERT_NE(clientA, nullptr);
    EXPECT_NE(clientA, BleBridge::clientForDevice(BLE_KR28_B));
    // Ties the registered client to the listener that opened it; this is the id the destructor's
    // close is checked against.
    EXPECT_EQ(clientA->owner(), a.ble->bleOwner());

    // Closing one leaves the other registered, connected and streaming.
    detach(a);
    EXPECT_EQ(BleBridge::clientForDevice(BLE_KR28_A), nullptr);
    ASSERT_NE(BleBridge::clientForDevice(BLE_KR28_B), nullptr);
    // Counted after the first headset is detached, so the two further packets must have come over
    // the remaining link.
    const std::size_t before = b.packetsOfType(true);
    ASSERT_TRUE(waitUntil([&] { return b.packetsOfType(true) >= before + 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(b.listener->sendCommand(GET_CLOCK_COMMAND_BLE).first);
    EXPECT_EQ(b.connection->getStatus(), "connected");
}

TEST_F(MacBleListenerTest, AListenerDestroyedUnclosedClosesItsOwnClientOnly) {
    simulate({simDevice(sim::Model::KR28, BLE_KR28_A)});
    // Created directly rather than through make(), so no connection entry holds another reference
    // and reset() really runs the destructor.
    auto first = std::make_shared<MacBLEListener>(makeProtocol(PROTOCOL_KR28));
    {
        std::unique_lock lock(connectionsMutex);
        connections.try_emplace(BLE_KR28_A, "connecting", BLE_KR28_A, "KR28", metricsOverBle(), std::thread{}, "");
    }
    Connection& record = connections.at(BLE_KR28_A);
    ASSERT_TRUE(first->openCommandChannel(record));
    // No close was called before, so the destructor itself has to end the connection.
    first.reset();
    EXPECT_EQ(BleBridge::clientForDevice(BLE_KR28_A), nullptr);
    // A notification after the listener is gone must reach nobody; a handler left behind would use
    // a destroyed object.
    simBleCentrals().notifyFrom(BLE_KR28_A, KR28_BLE_NOTIFY_CHAR_UUID, {0xAA, 0x01});

    // A closed listener going away leaves the next one's client alone.
    auto closed = std::make_shared<MacBLEListener>(makeProtocol(PROTOCOL_KR28));
    ASSERT_TRUE(closed->openCommandChannel(record));
    // Closes the link but keeps the object alive, so that its destructor runs after the next
    // listener has opened the same address.
    closed->closeAllTransportChannels();
    auto next = std::make_shared<MacBLEListener>(makeProtocol(PROTOCOL_KR28));
    ASSERT_TRUE(next->openCommandChannel(record));
    const auto client = BleBridge::clientForDevice(BLE_KR28_A);
    // The destructor still knows the address, and the owner id alone keeps it from closing the
    // client that `next` opened.
    closed.reset();
    EXPECT_EQ(BleBridge::clientForDevice(BLE_KR28_A), client);
    // Having the same client registered is not enough; a command that gets its answer shows the
    // link still works.
    EXPECT_TRUE(next->sendCommand(GET_CLOCK_COMMAND_BLE).first);
    next->closeAllTransportChannels();
}

}  // namespace
}  // namespace quenza
