/*
 * Checks when batches leave the streamer, what they contain and which lines are logged. Most tests
 * use a Fixture, which joins a connected Connection, a clock moved by hand and a callback that
 * copies each batch into a vector. Time stands still unless a test advances the clock, so a send
 * can be traced to the interval, the size limit or a flush. Statuses are changed on the connection
 * itself, since the streamer reads them from there on each call.
 */
#include "device/engine/streamers/subscribers_streamer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "device/connection/connection.hpp"
#include "device/engine/streamers/testing/scripted_packet.hpp"
#include "device/protocols/testing/recording_logger.hpp"

namespace quenza {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLogger;

// A steady clock the test moves by hand.
struct HandSteadyClock {
    std::chrono::steady_clock::time_point at{};
    SteadyClock function() {
        // The function holds a pointer to this object, so the object must stay in place for as
        // long as the streamer uses the function.
        return [this] { return at; };
    }
};

struct Fixture {
    Connection connection{"connected", "dev", "name", {}, std::thread(), ""};
    HandSteadyClock clock;
    std::vector<PacketBatch> batches;
    // Declared last, so it is built after the connection, clock and vector it refers to and
    // destroyed before them. Its constructor already reads the clock.
    std::unique_ptr<SubscribersStreamer> streamer = std::make_unique<SubscribersStreamer>(
        SubscribersStreamer::createSendPacketsFunction([this](PacketBatch& batch) { batches.push_back(batch); }),
        connection, clock.function());

    std::vector<std::size_t> batchSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& batch : batches) {
            sizes.push_back(batch.size());
        }
        return sizes;
    }
};

bool containsLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SubscribersStreamer, PacketsEveryTwoMillisecondsGoOutWithTheFirstArrivalAfter300ms) {
    RecordingLogger::install();
    Fixture fixture;
    // The 150th packet arrives at 150 * 2 = 300 ms and takes the 149 before it along. The same
    // happens at 600 and 900 ms, which gives three batches of 150.
    for (int i = 0; i < 450; ++i) {
        fixture.clock.at += 2ms;
        fixture.streamer->handlePacket(testing::rowPacket(std::to_string(i)));
    }
    EXPECT_EQ(fixture.batchSizes(), (std::vector<std::size_t>{150, 150, 150}));
    // Order is kept across batches.
    EXPECT_EQ(std::static_pointer_cast<testing::ScriptedPacket>(fixture.batches[1].front())->row, "150");
}

TEST(SubscribersStreamer, SendsOnlyOnceThreeHundredMillisecondsHavePassed) {
    RecordingLogger::install();
    struct Case {
        std::chrono::nanoseconds wait;
        bool sent;
    };
    for (const Case& c : {Case{299'999'999ns, false}, Case{300ms, true}, Case{301ms, true}}) {
        // A new fixture for each case starts the interval again at the clock's zero, so the waits
        // do not add up.
        Fixture fixture;
        fixture.clock.at += c.wait;
        fixture.streamer->handlePacket(testing::rowPacket("x"));
        EXPECT_EQ(fixture.batches.size(), c.sent ? 1u : 0u) << c.wait.count();
    }
}

TEST(SubscribersStreamer, ABurstOf500SendsExactly500WithTheTraceLine) {
    auto& logger = RecordingLogger::install();
    Fixture fixture;
    // The clock does not move, so only the size limit can trigger a send: the 500th packet does,
    // and the 501st starts a new batch.
    for (int i = 0; i < 501; ++i) {
        fixture.streamer->handlePacket(testing::rowPacket("x"));
    }
    EXPECT_EQ(fixture.batchSizes(), (std::vector<std::size_t>{500}));
    const auto lines = logger.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        testing::LoggedLine{LogLevel::TRACE, "Forcing packet batch send due to size limit (500 packets)"}),
              lines.end());
    // The 501st waits for the next send.
    fixture.streamer->flush();
    EXPECT_EQ(fixture.batchSizes(), (std::vector<std::size_t>{500, 1}));
}

TEST(SubscribersStreamer, NullPacketsAreRemovedBeforeTheCallback) {
    auto& logger = RecordingLogger::install();
    Fixture fixture;
    fixture.streamer->handlePacket(testing::rowPacket("a"));
    fixture.streamer->handlePacket(nullptr);
    fixture.clock.at += 300ms;
    fixture.streamer->handlePacket(testing::rowPacket("b"));
    // Three entries were waiting, a, null and b, and the callback sees the two real ones.
    ASSERT_EQ(fixture.batchSizes(), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(containsLine(logger.messages(), "WARNING: Batch contained 1 null packets (removed before send)"));

    logger.clear();
    // This batch holds nothing but a null. The flush takes it out, sendBatch filters it down to
    // nothing, and the callback is not called, so the count stays at 1.
    fixture.streamer->handlePacket(nullptr);
    fixture.streamer->flush();
    EXPECT_EQ(fixture.batches.size(), 1u);
    EXPECT_TRUE(containsLine(logger.messages(), "No valid packets to send after filtering"));
}

TEST(SubscribersStreamer, StatusesOutsideTheLiveOnesBatchNothing) {
    RecordingLogger::install();
    for (const char* status : {"connecting", "failed", "disconnected"}) {
        Fixture fixture;
        fixture.connection.setStatus(status);
        // 600 packets would pass the limit of 500 if they were stored, and the extra second below
        // would pass the interval.
        for (int i = 0; i < 600; ++i) {
            fixture.streamer->handlePacket(testing::rowPacket("x"));
        }
        fixture.clock.at += 1s;
        fixture.streamer->handlePacket(testing::rowPacket("x"));
        // Going back to an accepted status lets the flush through, so an empty result shows that
        // nothing had been stored earlier.
        fixture.connection.setStatus("connected");
        fixture.streamer->flush();
        EXPECT_TRUE(fixture.batches.empty()) << status;
    }
}

TEST(SubscribersStreamer, FlushSendsWhatWaitsAndAnEmptyFlushDoesNothing) {
    auto& logger = RecordingLogger::install();
    Fixture fixture;
    fixture.streamer->flush();
    EXPECT_TRUE(fixture.batches.empty());
    EXPECT_TRUE(logger.lines().empty());

    fixture.streamer->handlePacket(testing::rowPacket("a"));
    fixture.streamer->handlePacket(testing::rowPacket("b"));
    // A flush needs an accepted status too; this one still lets the two waiting packets out.
    fixture.connection.setStatus("stopped");
    fixture.streamer->flush();
    EXPECT_EQ(fixture.batchSizes(), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(containsLine(logger.messages(), "Sending remaining 2 packets during flush"));
    // A flush does not move the send time: the next packet 300 ms after
    // construction still goes out.
    fixture.clock.at += 300ms;
    fixture.streamer->handlePacket(testing::rowPacket("c"));
    EXPECT_EQ(fixture.batchSizes(), (std::vector<std::size_t>{2, 1}));
}

TEST(SubscribersStreamer, AFailingCallbackDropsTheBatchWithItsLine) {
    auto& logger = RecordingLogger::install();
    Connection connection{"connected", "dev", "name", {}, std::thread(), ""};
    int calls = 0;
    // No clock is given, so the real steady clock runs. Should 300 ms pass before the packet
    // arrives, it goes out at once and the flush finds nothing, so the callback still runs once.
    SubscribersStreamer streamer(
        [&](PacketBatch&) {
            ++calls;
            throw std::runtime_error("shell gone");
        },
        connection);
    streamer.handlePacket(testing::rowPacket("a"));
    streamer.flush();
    // The batch was taken out before the callback threw, so a second flush has nothing to retry.
    streamer.flush();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(containsLine(logger.messages(), "Exception in streamer::sendBatch: shell gone"));
}

TEST(SubscribersStreamer, AWrappedEmptyCallbackOnlyLogs) {
    auto& logger = RecordingLogger::install();
    // The wrapper is itself a callable function even around an empty callback, so calling it logs
    // instead of throwing std::bad_function_call.
    auto wrapped = SubscribersStreamer::createSendPacketsFunction({});
    PacketBatch batch{testing::rowPacket("a")};
    wrapped(batch);
    EXPECT_EQ(logger.messages(),
              (std::vector<std::string>{"No callback defined for streamer in sendPacketsToSubscribers function"}));
}

}  // namespace
}  // namespace quenza
