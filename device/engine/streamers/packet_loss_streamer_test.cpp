/*
 * Feeds packets with chosen counters to a PacketLossStreamer under scripted connection statuses
 * and compares the exact summaries it notifies and logs. Recording summaries are triggered with
 * flush, attachment summaries by letting the streamer go out of scope. The recorder of
 * notifications is shared by the whole process, so each test clears it first.
 */
#include "device/engine/streamers/packet_loss_streamer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/connection/connection.hpp"
#include "device/engine/streamers/testing/scripted_packet.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/recording_callbacks.hpp"

namespace quenza {
namespace {

using testing::RecordedCallbacks;
using testing::RecordingLogger;

// Attachment and recording counting are switched separately, so a test can watch one without the
// other's summary among the notifications.
ConnectionOptions lossOptions(bool attachment, bool recording, bool interpolation = false) {
    ConnectionOptions options;
    options.savePacketLossForAttachment = attachment;
    options.savePacketLossPerRecording = recording;
    options.enableInterpolation = interpolation;
    return options;
}

std::shared_ptr<Packet> kr28Packet(std::uint32_t lslCounter, std::uint32_t csvCounter) {
    auto packet = std::make_shared<ProtocolKR28DataPacket>();
    packet->lslCumulativeCounter = lslCounter;
    packet->csvCumulativeCounter = csvCounter;
    return packet;
}

// Leaves both counters untouched, so counting such a packet would disturb the attachment's run in
// the test that sends it.
std::shared_ptr<Packet> sensorQualityPacket() {
    auto packet = std::make_shared<ProtocolKR28DataPacket>();
    packet->packetType = KR28_SENSOR_QUALITY_PACKET;
    return packet;
}

// Gives the messages in the order of the recorded calls, so comparing the whole list also proves
// that no further summary was sent.
std::vector<std::string> notificationMessages() {
    std::vector<std::string> messages;
    for (const auto& call : RecordedCallbacks::instance().callsNamed("notifications")) {
        messages.push_back(nlohmann::json::parse(call.text).at("message").get<std::string>());
    }
    return messages;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Feeds counters first..last in `status`, leaving out `lost` of them.
void feed(PacketLossStreamer& streamer, std::uint32_t first, std::uint32_t last, const std::vector<std::uint32_t>& lost,
          bool lslCounter) {
    // A counter in `lost` is passed over without a packet, which leaves a gap like that of a frame
    // that never arrived. The counter not under test stays 0.
    for (std::uint32_t value = first; value <= last; ++value) {
        if (std::find(lost.begin(), lost.end(), value) == lost.end()) {
            streamer.handlePacket(lslCounter ? kr28Packet(value, 0) : kr28Packet(0, value));
        }
    }
}

TEST(PacketLossStreamer, RecordingSummaryCountsLostFrames) {
    auto& logger = RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Connection connection("recording", "dev", "KR28", lossOptions(false, true), std::thread(), "");
    PacketLossStreamer streamer(connection);
    // 100 counters less three give 97 received, and 3 of 100 is the 3.00% expected below.
    feed(streamer, 0, 99, {10, 50, 51}, false);
    streamer.flush();

    const std::string summary = "📊 Packet Loss Summary (Recording Session): Expected=100, Received=97, Lost=3, Loss=3.00%";
    EXPECT_EQ(notificationMessages(), (std::vector<std::string>{summary}));
    const auto lines = logger.messages();
    EXPECT_TRUE(contains(lines, "Logging recording summary on stop-recording"));
    EXPECT_TRUE(contains(lines, "Recording: initialSeq=0, lastSeq=99, expected=100, actual=97"));
    EXPECT_TRUE(contains(lines, summary));
    // The closing line comes after the summary, so it must be the last one logged.
    EXPECT_EQ(lines.back(), "PacketLossStreamer flushed for recording session");
}

TEST(PacketLossStreamer, CountingStartsAtTheFirstAcceptedPacket) {
    auto& logger = RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    {
        // The inner scope ends the streamer, which is what reports the attachment. The connection
        // is declared first and so outlives the streamer that refers to it.
        Connection connection("connecting", "dev", "KR28", lossOptions(true, true), std::thread(), "");
        PacketLossStreamer streamer(connection);
        // Frames decoded while connecting advance the counter but are not
        // accepted; they are not loss.
        feed(streamer, 0, 4, {}, true);
        connection.setStatus("connected");
        feed(streamer, 5, 24, {7}, true);
        // Contact-level packets carry counters of 0 and must not count.
        for (int i = 0; i < 3; ++i) {
            streamer.handlePacket(sensorQualityPacket());
        }
        // Continues the same run after the contact-level packets: 19 packets from 5 to 24 and 5
        // more make 24 of the 25 expected. Had one of those packets counted, the received number
        // would be higher.
        feed(streamer, 25, 29, {}, true);
    }
    EXPECT_TRUE(contains(logger.messages(), "Attachment: initialSeq=5, lastSeq=29, expected=25, actual=24"));
    EXPECT_EQ(notificationMessages(),
              (std::vector<std::string>{
                  "📊 Packet Loss Summary (Attachment Session): Expected=25, Received=24, Lost=1, Loss=4.00%"}));
}

TEST(PacketLossStreamer, EachRecordingGetsItsOwnSummaryFromItsFirstPacket) {
    RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Connection connection("connected", "dev", "KR28", lossOptions(false, true), std::thread(), "");
    PacketLossStreamer streamer(connection);
    feed(streamer, 0, 9, {}, false);  // not recording: not counted
    connection.setStatus("recording");
    // The run starts at 3, not at 0, so 3 to 12 expect 10 packets; without 4 and 5, 8 arrive and
    // the loss is 20%.
    feed(streamer, 3, 12, {4, 5}, false);
    connection.setStatus("stopped");
    feed(streamer, 13, 20, {}, false);  // stopped: not counted
    // The summary comes after the status has already become "stopped", and the packets fed since
    // then must not have moved the last counter past 12.
    streamer.flush();
    connection.setStatus("recording");
    // The counter begins again at 0, as does the run. If flush kept the old count, the first value
    // would still be 3.
    feed(streamer, 0, 9, {}, false);
    streamer.flush();
    EXPECT_EQ(notificationMessages(),
              (std::vector<std::string>{
                  "📊 Packet Loss Summary (Recording Session): Expected=10, Received=8, Lost=2, Loss=20.00%",
                  "📊 Packet Loss Summary (Recording Session): Expected=10, Received=10, Lost=0, Loss=0.00%"}));
}

// Sets the mark by hand, so that a test can part the moment a packet was decoded from the moment
// it reaches the streamer.
std::shared_ptr<Packet> recordingPacket(std::uint32_t csvCounter, bool decodedWhileRecording) {
    auto packet = kr28Packet(0, csvCounter);
    packet->decodedWhileRecording = decodedWhileRecording;
    return packet;
}

// The summary counts what the CSV streamer writes: a packet decoded while
// recording counts even when the stop's "stopped" reaches this streamer first,
// one decoded before the start never does, and one held up past the stop's
// close of the recording belongs to no recording.
TEST(PacketLossStreamer, ARecordingCountsThePacketsDecodedWhileItRan) {
    RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Connection connection("recording", "dev", "KR28", lossOptions(false, true), std::thread(), "");
    PacketLossStreamer streamer(connection);
    // The status is "recording", but the packet was decoded before that. Counted, it would start
    // the run at 0 and make 16 expected instead of 11.
    streamer.handlePacket(recordingPacket(0, false));
    for (std::uint32_t value = 5; value <= 14; ++value) {
        streamer.handlePacket(recordingPacket(value, true));
    }
    connection.setStatus("stopped");
    // The last packet that belongs to the recording: 5 to 15 gives the 11 expected and received.
    streamer.handlePacket(recordingPacket(15, true));
    streamer.handlePacket(recordingPacket(0, false));
    // From here on even a packet decoded while recording is left out, so 16 does not extend the
    // run.
    connection.recordingClosed = true;
    streamer.handlePacket(recordingPacket(16, true));
    streamer.flush();
    // Arrives between two recordings. Were it counted, it would become the first value of the next
    // run and spoil the second summary.
    streamer.handlePacket(recordingPacket(17, true));
    // Reopened by hand for the second recording, which must count only its own 0 to 4.
    connection.recordingClosed = false;
    connection.setStatus("recording");
    for (std::uint32_t value = 0; value <= 4; ++value) {
        streamer.handlePacket(recordingPacket(value, true));
    }
    streamer.flush();
    EXPECT_EQ(notificationMessages(),
              (std::vector<std::string>{
                  "📊 Packet Loss Summary (Recording Session): Expected=11, Received=11, Lost=0, Loss=0.00%",
                  "📊 Packet Loss Summary (Recording Session): Expected=5, Received=5, Lost=0, Loss=0.00%"}));
}

// Every packet of this recording was held up behind another streamer until
// the stop had set "stopped": they are still its rows, and its summary.
TEST(PacketLossStreamer, ARecordingWhosePacketsAllArriveAfterTheStopStillGetsItsSummary) {
    RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Connection connection("recording", "dev", "KR28", lossOptions(false, true), std::thread(), "");
    PacketLossStreamer streamer(connection);
    // Set before any packet arrives, so no packet in this test ever meets the status "recording".
    connection.setStatus("stopped");
    for (std::uint32_t value = 0; value <= 9; ++value) {
        // One gap, so the summary shows a real loss, 1 of 10, and not just a count.
        if (value != 4) {
            streamer.handlePacket(recordingPacket(value, true));
        }
    }
    // Closing before the flush must not discard what was counted while the recording was open.
    connection.recordingClosed = true;
    streamer.flush();
    EXPECT_EQ(notificationMessages(),
              (std::vector<std::string>{
                  "📊 Packet Loss Summary (Recording Session): Expected=10, Received=9, Lost=1, Loss=10.00%"}));
}

TEST(PacketLossStreamer, MorePacketsThanTheCounterAdvancedGiveNegativeLoss) {
    RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    Connection connection("recording", "dev", "KR28", lossOptions(false, true), std::thread(), "");
    PacketLossStreamer streamer(connection);
    feed(streamer, 0, 9, {}, false);
    // Counter 9 arrives three times in all: the span stays at 10 while 12 packets are received,
    // hence -2 lost. The percentage is held at 0.
    streamer.handlePacket(kr28Packet(0, 9));
    streamer.handlePacket(kr28Packet(0, 9));
    streamer.flush();
    EXPECT_EQ(notificationMessages(),
              (std::vector<std::string>{
                  "📊 Packet Loss Summary (Recording Session): Expected=10, Received=12, Lost=-2, Loss=0.00%"}));
}

TEST(PacketLossStreamer, NothingReceivedGivesNoSummary) {
    auto& logger = RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    {
        Connection connection("connected", "dev", "KR28", lossOptions(true, true), std::thread(), "");
        PacketLossStreamer streamer(connection);
        // Drops the line logged on construction, so that the next check sees only what flush
        // writes.
        logger.clear();
        streamer.flush();
        EXPECT_EQ(logger.messages(), (std::vector<std::string>{"PacketLossStreamer flushed for recording session"}));
        logger.clear();
    }
    // The attachment's counts are logged even when nothing arrived. Expected is 1 because a span
    // from 0 to 0 still includes both ends, yet no summary follows.
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{"Logging attachment summary on detach",
                                                           "Attachment: initialSeq=0, lastSeq=0, expected=1, actual=0"}));
    EXPECT_TRUE(notificationMessages().empty());
}

TEST(PacketLossStreamer, CountsNothingWithInterpolationOnOrWithoutCounters) {
    RecordingLogger::install();
    RecordedCallbacks::instance().clear();
    struct Case {
        bool interpolation;
        std::shared_ptr<Packet> packet;
    };
    // Three packets without a usable counter: one under another key, one with text under the right
    // key and one whose conversion throws. The throwing one also shows that the exception does not
    // reach the caller.
    auto withoutCounters = std::make_shared<testing::ScriptedPacket>();
    withoutCounters->data = {{"counter", std::int32_t{4}}};
    auto textCounter = std::make_shared<testing::ScriptedPacket>();
    textCounter->data = {{"csvCumulativeCounter", std::string("4")}};
    auto throwing = std::make_shared<testing::ScriptedPacket>();
    throwing->dataThrows = true;
    // The first case is a packet with valid counters, so only the interpolation option can be what
    // keeps it from counting. Each case has its own streamer and ends in a flush, which would
    // report whatever had been counted.
    for (const Case& c : {Case{true, kr28Packet(5, 5)}, Case{false, withoutCounters}, Case{false, textCounter},
                          Case{false, throwing}, Case{false, nullptr}}) {
        Connection connection("recording", "dev", "KR28", lossOptions(false, true, c.interpolation), std::thread(), "");
        PacketLossStreamer streamer(connection);
        streamer.handlePacket(c.packet);
        streamer.flush();
    }
    EXPECT_TRUE(notificationMessages().empty());
}

}  // namespace
}  // namespace quenza
