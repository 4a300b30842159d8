/*
 * Checks how focus records are reassembled from notification chunks and how a finished record
 * becomes a focus packet. The chunk tests build notifications byte by byte, feed them to a
 * processor and compare both the returned record and the exact log lines. The packet tests skip
 * the chunks: they put a float straight into a record and look at the CSV, LSL and keyed forms
 * made from it. Payloads are runs of consecutive numbers, so a lost, repeated or shifted byte
 * shows up in the comparison.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "device/connection/connection.hpp"
#include "device/protocols/kr28_eeg_processor.hpp"
#include "device/protocols/protocol_kr28_p2_data_packet.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::RecordingLogger;

// One notification of the EEG results characteristic.
Bytes chunk(std::uint16_t index, const Bytes& payload, int declaredLength = -1,
            Bytes header = {0x03, 0x84, 0xAA, 0xFC}) {
    // The processor does not look at the first two bytes, so zeros do; the default header after
    // them holds the command and data type it accepts.
    Bytes bytes(2, 0x00);
    bytes.reserve(9 + payload.size());
    for (const std::uint8_t byte : header) {
        bytes.push_back(byte);
    }
    // A negative `declaredLength` declares the payload's real size; another value lets a test
    // declare a length that does not match.
    bytes.push_back(static_cast<std::uint8_t>(declaredLength < 0 ? payload.size() : declaredLength));
    // The index goes low byte first, the order in which the processor reads it.
    bytes.push_back(static_cast<std::uint8_t>(index));
    bytes.push_back(static_cast<std::uint8_t>(index >> 8));
    for (const std::uint8_t byte : payload) {
        bytes.push_back(byte);
    }
    return bytes;
}

Bytes counting(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class FocusTest : public ::testing::Test {
protected:
    testing::TempHome home;
    RecordingLogger& logger = RecordingLogger::install();
    KR28EegProcessor processor;

    std::optional<EegP2Data> feed(const Bytes& bytes) {
        return processor.processNotification(bytes.data(), static_cast<int>(bytes.size()));
    }
};

// 50 + 50 + 28 makes exactly 128 bytes, so the record must appear with the third chunk and not
// before.
TEST_F(FocusTest, ChunksAddingUpToOneRecordGiveItOnTheLastChunk) {
    EXPECT_FALSE(feed(chunk(0, counting(50, 0))));
    EXPECT_FALSE(feed(chunk(1, counting(50, 50))));
    const auto record = feed(chunk(2, counting(28, 100)));
    ASSERT_TRUE(record);
    EXPECT_EQ(Bytes(record->begin(), record->end()), counting(128, 0));

    // The next chunk 0 starts the next record; bytes past 128 are dropped.
    EXPECT_FALSE(feed(chunk(0, counting(100, 1))));
    // 100 + 30 makes 130 bytes: the record holds the values 1 to 128, and 129 and 130 are dropped.
    const auto second = feed(chunk(1, counting(30, 101)));
    ASSERT_TRUE(second);
    EXPECT_EQ(Bytes(second->begin(), second->end()), counting(128, 1));
    // Normal assembly, including the surplus bytes, logs nothing.
    EXPECT_TRUE(logger.lines().empty());
}

TEST_F(FocusTest, RefusedNotificationsAndTheirLines) {
    // In the first case chunk 3 arrives where 2 is due. That discards the record and resets the
    // order, so chunk 4 is reported against an expected 0 and not against 4. The two header cases
    // differ from the accepted values in the data type alone and in both fields; 0x0ABC and 0x0001
    // also show that the hex text is padded to four digits.
    const struct {
        std::vector<Bytes> notifications;
        std::vector<std::string> lines;
    } cases[] = {
        {{chunk(0, counting(10, 0)), chunk(1, counting(10, 0)), chunk(3, counting(10, 0)), chunk(4, counting(10, 0))},
         {"KR28EegProcessor: chunk out of order (expected 2, got 3) \u2014 discarding buffer",
          "KR28EegProcessor: chunk out of order (expected 0, got 4) \u2014 discarding buffer"}},
        {{Bytes(8, 0)}, {"KR28EegProcessor: packet too short (8 bytes), ignoring"}},
        {{chunk(0, {}, -1, {0x03, 0x84, 0xAA, 0xFD})},
         {"KR28EegProcessor: unexpected cmdId=0x0384 dataType=0xAAFD, ignoring"}},
        {{chunk(0, {}, -1, {0x0A, 0xBC, 0x00, 0x01})},
         {"KR28EegProcessor: unexpected cmdId=0x0ABC dataType=0x0001, ignoring"}},
        {{chunk(0, counting(9, 0)), chunk(1, {}, 20)},
         {"KR28EegProcessor: chunk 1 carries 0 of 20 payload bytes \u2014 discarding buffer"}},
    };
    for (const auto& c : cases) {
        // A new processor for each case keeps one case's partial record from changing the order
        // expected in the next.
        KR28EegProcessor fresh;
        logger.clear();
        for (const Bytes& notification : c.notifications) {
            EXPECT_FALSE(fresh.processNotification(notification.data(), static_cast<int>(notification.size())));
        }
        EXPECT_EQ(logger.messages(), c.lines);
    }
}

TEST_F(FocusTest, AShortChunkDiscardsThePartialRecordInsteadOfShiftingIt) {
    EXPECT_FALSE(feed(chunk(0, counting(100, 0))));
    Bytes shortChunk = chunk(1, counting(28, 100));
    // The header still declares 28 bytes, but cutting 8 off the end leaves 20.
    shortChunk.resize(shortChunk.size() - 8);
    EXPECT_FALSE(feed(shortChunk));
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{
                                     "KR28EegProcessor: chunk 1 carries 20 of 28 payload bytes \u2014 discarding buffer"}));
    // The record is gone: its remaining chunks are refused until a new chunk 0.
    EXPECT_FALSE(feed(chunk(2, counting(8, 0))));
    // A new chunk 0 recovers from the refusals: 120 + 8 bytes complete a record.
    EXPECT_FALSE(feed(chunk(0, counting(120, 0))));
    EXPECT_TRUE(feed(chunk(1, counting(8, 120))));
}

TEST_F(FocusTest, BytesPastTheDeclaredLengthAreIgnoredAndAHeaderRefusalKeepsTheBuffer) {
    Bytes longChunk = chunk(0, counting(20, 0));
    // The header and payload take 29 bytes, so resizing to 40 adds 11 bytes of 0xEE that must not
    // reach the record.
    longChunk.resize(40, 0xEE);
    EXPECT_FALSE(feed(longChunk));
    // This is refused for its data type before its index is looked at, so the real chunk 1 that
    // follows is still the one expected.
    EXPECT_FALSE(feed(chunk(1, {}, -1, {0x03, 0x84, 0xAA, 0xFD})));
    EXPECT_FALSE(feed(chunk(1, counting(100, 20))));
    // 20 + 100 + 8 reaches 128 only if the first chunk survived the refusal and its padding was
    // left out.
    const auto record = feed(chunk(2, counting(8, 120)));
    ASSERT_TRUE(record);
    EXPECT_EQ(Bytes(record->begin(), record->end()), counting(128, 0));
}

TEST_F(FocusTest, StartAndStopDropThePendingRecord) {
    EXPECT_FALSE(feed(chunk(0, counting(100, 0))));
    processor.startRecording();
    EXPECT_EQ(processor.state(), KR28EegProcessor::RECORDING);
    // Without the drop at the start, these 28 bytes would complete the record begun with 100;
    // instead chunk 1 is refused, which the log line below confirms.
    EXPECT_FALSE(feed(chunk(1, counting(28, 100))));
    EXPECT_FALSE(feed(chunk(0, counting(100, 0))));
    processor.stopRecording();
    EXPECT_EQ(processor.state(), KR28EegProcessor::IDLE);
    EXPECT_EQ(logger.messages(),
              (std::vector<std::string>{
                  "KR28EegProcessor: startRecording() called", "KR28EegProcessor: state \u2192 RECORDING",
                  "KR28EegProcessor: chunk out of order (expected 0, got 1) \u2014 discarding buffer",
                  "KR28EegProcessor: stopRecording() called", "KR28EegProcessor: state \u2192 IDLE"}));
}

// Puts the focus value at bytes 120 to 123, lowest byte first, and leaves the rest zero. For 0.5f,
// whose bits are 0x3F000000, the bytes are 00 00 00 3F.
EegP2Data recordWithFocus(float focus) {
    EegP2Data data{};
    const auto bits = std::bit_cast<std::uint32_t>(focus);
    for (std::size_t i = 0; i < 4; ++i) {
        data[120 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return data;
}

// Microseconds since the Unix epoch. The last three digits, 456, lie below a millisecond and so
// show where times are cut to milliseconds.
constexpr TimePoint MADE_AT = 1'700'000'000'123'456;

TEST_F(FocusTest, FocusPacketRenderings) {
    // This connection is not recording, so the elapsed time stays at 00:00:00.000 in the rows
    // below.
    Connection connection("connected", "dev", "KR28", {}, std::thread(), "");
    // The CSV text keeps six significant digits, so 72.123456 becomes 72.1235, while the LSL and
    // keyed values keep the whole float. NaN and infinity become 0 in all three forms.
    const struct {
        float focus;
        const char* text;
        float value;
    } cases[] = {
        {0.5f, "0.5", 0.5f},
        {72.123456f, "72.1235", 72.123456f},
        {std::numeric_limits<float>::quiet_NaN(), "0", 0.0f},
        {-std::numeric_limits<float>::infinity(), "0", 0.0f},
    };
    for (const auto& c : cases) {
        const auto packet = makeFocusPacket(recordWithFocus(c.focus), connection, MADE_AT);
        EXPECT_EQ(packet->getCSVHeaders(connection), "BluetoothTimestamp,EpochTimestamp,Focus");
        EXPECT_EQ(packet->toCSV(connection), std::string("2023-11-14T22:13:20.123,00:00:00.000,") + c.text);
        EXPECT_EQ(packet->toLSL(), std::vector<float>{c.value});
        const PacketData data = packet->toPacketData();
        EXPECT_EQ(data.size(), 4u);
        EXPECT_EQ(std::get<std::string>(data.at("packetType")), "p2");
        EXPECT_EQ(std::get<std::string>(data.at("epochTimestamp")), "00:00:00.000");
        EXPECT_EQ(std::get<float>(data.at("focus")), c.value);
        // Lost focus packets are not filled in: interpolation returns nothing, and the packet
        // itself stays unmarked.
        EXPECT_TRUE(packet->interpolate(*packet, MADE_AT, MADE_AT + 1000).empty());
        EXPECT_FALSE(packet->interpolated);
    }
}

TEST_F(FocusTest, FocusElapsedTimeCountsFromTheRecordingStart) {
    Connection connection("recording", "dev", "KR28", {}, std::thread(), "");
    const auto first = makeFocusPacket(recordWithFocus(1.0f), connection, MADE_AT);
    // The first packet sets the start, cut to a whole millisecond, so that packet already has 456
    // microseconds elapsed.
    EXPECT_EQ(connection.recordingStartTime, 1'700'000'000'123'000);
    EXPECT_EQ(first->elapsed, 456);
    const auto later = makeFocusPacket(recordWithFocus(1.0f), connection, MADE_AT + 250'000);
    // The elapsed time is 250,456 microseconds, shown as .250, and the wall clock moves from .123
    // to .373.
    EXPECT_EQ(later->toCSV(connection), "2023-11-14T22:13:20.373,00:00:00.250,1");
    // Two packets were made but there is one line: the second finds the start already set.
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{"Recording start time set from first processed packet"}));
}

}  // namespace
}  // namespace quenza
