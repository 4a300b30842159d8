// The RFCOMM transport under the real listener, with simulated headsets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "device/engine/mac_listener.hpp"
#include "device/bluetooth/rfcomm_bridge.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/connection/streamer.hpp"
#include "device/base/headset_commands.hpp"
#include "device/protocols/packet.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/collecting_streamer.hpp"
#include "device/testing/loopback_http_server.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::CollectingStreamer;
using testing::RecordedCallbacks;
using testing::RecordingLogger;
using testing::simDevice;
using testing::waitUntil;

// Each address is also the key in `connections` and the id given to the Connection, so it has to
// equal the address of the simulated device that the test wants to reach.
constexpr const char* KR28_A = "AA:BB:CC:DD:EE:01";
constexpr const char* TOLVAR_B = "AA:BB:CC:DD:EE:02";
constexpr const char* PEXA_C = "AA:BB:CC:DD:EE:03";

// One headset under test with the thread that serves it. The thread must be joined before this is
// destroyed, because destroying a joinable std::thread terminates the process.
struct TransportAttachment {
    // Borrowed from the global `connections` map; the entry must stay there until the thread has
    // been joined.
    Connection* connection = nullptr;
    std::shared_ptr<Listener> listener;
    std::shared_ptr<CollectingStreamer> streamer = std::make_shared<CollectingStreamer>();
    std::thread thread;
};

// A test calls simulate() first, then attach() for each headset, and then polls with waitUntil,
// because status, packets and callbacks all come from other threads. TearDown joins whatever
// threads the test left running.
class RfcommTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any attach, so the address is in place when a listener starts; the final 1
        // overwrites a value inherited from the environment.
        setenv("QUENZA_FIRMWARE_MANIFEST_BASE", manifestServer.url("/bucket").c_str(), 1);
        // The recorder is one shared instance, so a callback left by an earlier test could
        // otherwise satisfy a wait in this one.
        RecordedCallbacks::instance().clear();
    }

    void TearDown() override {
        // Every thread is joined before the map is cleared, since each init call works on a
        // Connection that the map owns.
        for (auto& attachment : attachments) {
            detach(attachment);
        }
        std::unique_lock lock(connectionsMutex);
        connections.clear();
    }

    void simulate(std::vector<sim::DeviceConfig> devices) {
        sim::Config config;
        config.devices = std::move(devices);
        bluetooth = std::make_unique<testing::SimBluetooth>(config);
    }

    TransportAttachment& attach(const std::string& id, const std::string& protocolName) {
        Connection* record = nullptr;
        {
            std::unique_lock lock(connectionsMutex);
            // For an id already in the map, try_emplace keeps the old Connection and ignores these
            // arguments, so an id can be attached afresh only after its entry is gone. The pointer
            // stays good when other ids are added, as map nodes do not move.
            record = &connections.try_emplace(id, "connecting", id, "Headset", ConnectionOptions{}, std::thread{}, "")
                          .first->second;
        }
        TransportAttachment& attachment = attachments.emplace_back();
        attachment.connection = record;
        attachment.listener = createListener(makeProtocol(protocolName), ConnectionType::RFCOMM);
        // Listener and streamer are in place before the thread starts, so init does not run on a
        // connection that lacks them.
        record->setListener(attachment.listener);
        record->addStreamer(attachment.streamer);
        // Returns without waiting for init; the caller follows progress with waitForStatus. The
        // lambda keeps a reference to the attachment, which therefore must not move while the
        // thread runs.
        attachment.thread = std::thread([&attachment] { attachment.listener->init(*attachment.connection, 0); });
        return attachment;
    }

    void detach(TransportAttachment& attachment) {
        // An attachment whose thread was already joined is passed over, so a test may detach early
        // and TearDown can still visit it.
        if (!attachment.thread.joinable()) {
            return;
        }
        // The join comes last because it returns only when init does; closing the channels and
        // requesting the stop are what ask init to end.
        attachment.listener->closeAllTransportChannels();
        attachment.connection->requestStop();
        attachment.thread.join();
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on to
    // its next line.
    void waitForStatus(TransportAttachment& attachment, const std::string& status) {
        ASSERT_TRUE(waitUntil([&] { return attachment.connection->getStatus() == status; }, std::chrono::seconds(20)))
            << "status stayed " << attachment.connection->getStatus();
    }

    bool logged(const std::string& message) {
        const auto lines = log.messages();
        // Compares whole messages, so a line with anything added before or after the text does not
        // count.
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::INFO);
    testing::SystemLogLines systemLog;
    testing::LoopbackHttpServer manifestServer{[](const std::string&) {
        return testing::CannedResponse{200, "{\"version\": \"2.1.0\"}", "", 0};
    }};
    // Declared before the attachments, so it is destroyed after them and the simulated transport
    // outlives the listeners they hold.
    std::unique_ptr<testing::SimBluetooth> bluetooth;
    // A deque, because emplace_back leaves references to existing elements valid; the threads and
    // the tests hold such references while more headsets are attached.
    std::deque<TransportAttachment> attachments;
};

// The one long test: ten seconds of real-rate frames, every one decoded.
TEST_F(RfcommTransportTest, ASimulatedKr28StreamsTenSecondsWithoutLoss) {
    simulate({simDevice(sim::Model::KR28, KR28_A)});
    TransportAttachment& a = attach(KR28_A, PROTOCOL_KR28);
    waitForStatus(a, "connected");
    // The clock starts only after the first packet, so set-up time does not count towards the
    // expected number of frames.
    ASSERT_TRUE(waitUntil([&] { return a.streamer->count() > 0; }));
    const auto streamStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Ends the stream, so the number of sent frames stops growing and the received count can catch
    // up with it.
    ASSERT_TRUE(a.listener->sendDisableRawModeCommand());
    const auto elapsed = std::chrono::steady_clock::now() - streamStart;
    // Everything the headset sent arrives and decodes.
    std::uint64_t sent = 0;
    ASSERT_TRUE(waitUntil([&] {
        // Read again on each poll, since a frame may still go out while the stop command is taking
        // effect.
        sent = bluetooth->sim.rfcomm->framesSent(KR28_A);
        return a.streamer->count() == sent;
    })) << a.streamer->count() << " of " << sent;
    // Expects 500 frames a second with a tenth allowed for timing: over 10.0 s that is at least
    // 4500. Without this, a stream that stalled early would still pass the equality above.
    EXPECT_GE(static_cast<double>(sent), 0.9 * 500.0 * std::chrono::duration<double>(elapsed).count());

    const auto packets = a.streamer->snapshot();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // A packet of another type makes this cast throw std::bad_cast, which fails the test.
        const auto& packet = dynamic_cast<const ProtocolKR28DataPacket&>(*packets[i]);
        ASSERT_FALSE(packet.interpolated) << i;
        // The counter starts at 0 and rises by one per frame, so it equals the index. If frame 7
        // were lost, the packet at index 7 would carry 8.
        ASSERT_EQ(packet.lslCumulativeCounter, i) << "a frame was lost before packet " << i;
    }
    EXPECT_EQ(a.connection->firmwareVersion, "2.1.0");
    const auto quality = RecordedCallbacks::instance().callsNamed("signal_quality_update");
    // An ASSERT, because back() on the next line needs a list that is not empty.
    ASSERT_GE(quality.size(), 8u);
    EXPECT_EQ(nlohmann::json::parse(quality.back().text)["refQuality"], "best");
    EXPECT_EQ(a.connection->getStatus(), "connected");
}

TEST_F(RfcommTransportTest, ATolvarBatteryLevelReachesTheInterface) {
    sim::DeviceConfig tolvar = simDevice(sim::Model::Tolvar, TOLVAR_B);
    // The same 57 has to come out of the battery callback below, as a float.
    tolvar.battery = 57;
    simulate({tolvar});
    TransportAttachment& b = attach(TOLVAR_B, PROTOCOL_TOLVAR);
    waitForStatus(b, "connected");
    ASSERT_TRUE(waitUntil([] { return !RecordedCallbacks::instance().callsNamed("battery_level_update").empty(); }));
    const auto battery = RecordedCallbacks::instance().callsNamed("battery_level_update").front();
    EXPECT_EQ(battery.deviceId, TOLVAR_B);
    EXPECT_FLOAT_EQ(battery.number, 57.0f);
    ASSERT_TRUE(waitUntil([&] { return b.streamer->count() >= 50; }));
    // The clock update was answered in the stream and followed by a clock read.
    ASSERT_TRUE(waitUntil([&] { return logged("Detected get clock response"); }));
}

TEST_F(RfcommTransportTest, APexaUsesTheFirstChannelOfItsListThatOpens) {
    sim::DeviceConfig pexa = simDevice(sim::Model::Pexa, PEXA_C);
    pexa.serialChannel = 5;
    simulate({pexa});
    TransportAttachment& c = attach(PEXA_C, PROTOCOL_PEXA);
    waitForStatus(c, "connected");
    ASSERT_TRUE(waitUntil([&] { return c.streamer->count() >= 50; }));
    const auto attempts = bluetooth->sim.rfcomm->openAttemptsByChannel();
    // Channels 5 and 6 were tried once each and no other was. The map holds counts by channel, not
    // the order of the attempts; the log line below shows that 5 is the one that opened.
    EXPECT_EQ(attempts, (std::map<std::uint8_t, int>{{5, 1}, {6, 1}}));
    EXPECT_TRUE(systemLog.contains("✅ BT: data channel 5 opened"));
}

TEST_F(RfcommTransportTest, AttachFailsWhenNoChannelOpens) {
    struct Case {
        const char* what;
        sim::DeviceConfig device;
        std::string protocol;
        std::string logLine;
    };
    sim::DeviceConfig kr28 = simDevice(sim::Model::KR28, KR28_A);
    kr28.failingChannels = {25};
    sim::DeviceConfig tolvar = simDevice(sim::Model::Tolvar, TOLVAR_B);
    tolvar.failingChannels = {1, 5, 6};
    const std::vector<Case> cases{
        {"KR28 data channel completion fails", kr28, PROTOCOL_KR28,
         "Raw data channel connection could not be established"},
        {"no Tolvar channel opens", tolvar, PROTOCOL_TOLVAR, "Tolvar/Pexa protocol: Data channel could not be established"},
        {"unknown KR28", simDevice(sim::Model::KR28, "01:01:01:01:01:01"), PROTOCOL_KR28,
         "Command channel connection could not be established"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simulate({c.device});
        // For the unknown headset the simulator gets one address and the connection another, so
        // the address asked for belongs to no simulated device.
        TransportAttachment& attachment =
            attach(c.device.address == "01:01:01:01:01:01" ? KR28_A : c.device.address, c.protocol);
        attachment.thread.join();  // a failed set-up ends the connection thread
        EXPECT_EQ(attachment.connection->getStatus(), "failed");
        EXPECT_TRUE(logged(c.logLine));
        std::unique_lock lock(connectionsMutex);
        // The attachment and its map entry go before the next case, because the first and third
        // both use the id KR28_A and would otherwise share one failed Connection.
        attachments.pop_back();
        connections.clear();
    }
}

// Holds the read loop in its first packet until released, so that what the
// headset sends meanwhile waits in the queue; counts the packets it is handed
// once the loss was told.
class HoldingStreamer final : public Streamer {
public:
    explicit HoldingStreamer(std::function<bool()> lossTold)
        : Streamer("HoldingStreamer", {}), lossTold_(std::move(lossTold)) {}
    void handlePacket(const std::shared_ptr<Packet>&) override {
        std::unique_lock lock(mutex_);
        // The predicate lets packets through at once after the release, and also covers a release
        // that comes before the first packet.
        releasedCondition_.wait(lock, [this] { return released_; });
        // Asked after the wait, so the held packet itself counts as late if the loss was told
        // while it was held. The mutex is locked during the call, so lossTold_ must not call back
        // into this streamer.
        late_ += lossTold_() ? 1 : 0;
    }
    void flush() override {}
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedCondition_.notify_all();
    }
    int late() const {
        std::lock_guard lock(mutex_);
        return late_;
    }

private:
    std::function<bool()> lossTold_;
    mutable std::mutex mutex_;
    std::condition_variable releasedCondition_;
    bool released_ = false;
    int late_ = 0;
};

TEST_F(RfcommTransportTest, ALinkThatDropsMidStreamFailsTheAttachment) {
    // Counts link-lost notifications rather than only looking for one, so that telling the loss
    // twice is noticed too.
    const auto told = [] {
        int count = 0;
        for (const auto& note : RecordedCallbacks::instance().callsNamed("notifications")) {
            count += nlohmann::json::parse(note.text)["message"] == LINK_LOST_MESSAGE ? 1 : 0;
        }
        return count;
    };
    sim::DeviceConfig tolvar = simDevice(sim::Model::Tolvar, TOLVAR_B);
    tolvar.faults.linkDropAfterMs = 1500;
    simulate({tolvar});
    TransportAttachment& b = attach(TOLVAR_B, PROTOCOL_TOLVAR);
    const auto holding = std::make_shared<HoldingStreamer>([&] { return told() > 0; });
    b.connection->addStreamer(holding);
    // Frees the read loop when a failed ASSERT leaves the test early; otherwise the join in
    // TearDown would wait for a thread still held in handlePacket. A second release after the
    // normal one changes nothing.
    struct Release {
        HoldingStreamer& streamer;
        ~Release() { streamer.release(); }
    } release{*holding};
    waitForStatus(b, "connected");
    ASSERT_TRUE(waitUntil([&] { return systemLog.contains("🔒 BT: data channel closed"); }));
    // The transport already refuses work at this point, although the loss may not have been told
    // yet because a packet is still held.
    EXPECT_FALSE(b.listener->isStreamingRawData());
    EXPECT_FALSE(b.listener->sendCommand(GET_BATTERY_LEVEL_COMMAND_TOLVAR).first);
    // A loss told now would come before the blocks that wait behind the held
    // packet; give it the time to, then let the read loop go.
    waitUntil([&] { return told() > 0; }, std::chrono::seconds(1));
    holding->release();
    // The client logs the close before the listener hears of it.
    EXPECT_TRUE(waitUntil([&] { return b.connection->getStatus() == "failed" && told() > 0; }));
    EXPECT_EQ(b.connection->getStatus(), "failed");
    // Everything sent before the loss arrived before it was told, nothing after.
    const std::size_t received = b.streamer->count();
    // More than one packet is needed: with only the held one, nothing would have waited behind it
    // and the check on late() would show little.
    EXPECT_GT(received, 1u);
    EXPECT_EQ(holding->late(), 0);
    EXPECT_TRUE(logged("MacListener: link lost — the headset disconnected"));
    // Told once, however many of its channels close.
    EXPECT_EQ(told(), 1);
    detach(b);
    // The count is compared across the detach, so a packet delivered during the shutdown would
    // show up here.
    EXPECT_EQ(b.streamer->count(), received);
}

TEST_F(RfcommTransportTest, ASecondRfcommHeadsetTakesTheTransportFromTheFirst) {
    simulate({simDevice(sim::Model::KR28, KR28_A), simDevice(sim::Model::Tolvar, TOLVAR_B)});
    TransportAttachment& a = attach(KR28_A, PROTOCOL_KR28);
    waitForStatus(a, "connected");
    ASSERT_TRUE(waitUntil([&] { return a.streamer->count() > 0; }));
    TransportAttachment& b = attach(TOLVAR_B, PROTOCOL_TOLVAR);
    waitForStatus(b, "connected");
    ASSERT_TRUE(waitUntil([&] { return b.streamer->count() >= 50; }));
    // Taken once the second headset streams. That headset must then deliver up to 100 packets
    // while this count stands still, which tells a stopped stream from a slow one.
    const std::size_t first = a.streamer->count();
    ASSERT_TRUE(waitUntil([&] { return b.streamer->count() >= 100; }));
    EXPECT_EQ(a.streamer->count(), first);
    // Losing the transport to another headset is not treated as a lost link, so the first
    // connection keeps its status.
    EXPECT_EQ(a.connection->getStatus(), "connected");
}

}  // namespace
}  // namespace quenza
