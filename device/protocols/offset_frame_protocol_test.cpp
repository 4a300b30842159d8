/*
 * Tests the Tolvar and Pexa protocols through their public calls: frames put together by
 * FrameBuilder go through processPacket, and the resulting packets are compared with literal rows,
 * samples and keyed data. A recording logger captures log lines, which several tests compare word
 * for word, so a change of wording breaks them. Recording state is kept in the fixture's
 * connection and carries over from one decoded frame to the next within a test. Other tests cover
 * reply sizes and names, the fall-back rows and interpolation between two frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "device/connection/connection.hpp"
#include "device/protocols/packet_text.hpp"
#include "device/protocols/protocol_pexa.hpp"
#include "device/protocols/protocol_tolvar.hpp"
#include "device/protocols/testing/frame_builder.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::FrameBuilder;
using testing::LoggedLine;
using testing::RecordingLogger;

// NaN compares unequal even to itself, so the tests feed it in and compare only the 0 that it is
// rendered as.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// Counted in microseconds. The last three digits, 456, are less than a millisecond, so they show
// where a time is cut to milliseconds and where it is not.
constexpr TimePoint ARRIVAL = 1'700'000'000'123'456;  // 2023-11-14T22:13:20.123 UTC

// The default std::thread holds no running thread, so there is none to join. Returning the object
// straight from its constructor call makes no copy or move.
Connection makeConnection(const char* status = "connected") {
    return Connection(status, "dev", "name", {}, std::thread(), "");
}

// Google Test builds a new fixture for each test, so the recording start and the protocols' rate
// limits do not carry over between tests.
class OffsetFrameTest : public ::testing::Test {
protected:
    // Declared first, so it is built before the other members and destroyed after them.
    testing::TempHome home;
    RecordingLogger& logger = RecordingLogger::install();
    Connection connection = makeConnection();
    ProtocolTolvar tolvar;
    ProtocolPexa pexa;

    // Decodes a frame that should pass. The check does not stop the test, so after a failure the
    // result is null; it is also null if the packet is of another type.
    std::shared_ptr<OffsetFramePacket> decode(const VeltranaProtocol& protocol, const Bytes& frame,
                                              TimePoint arrival = ARRIVAL) {
        std::shared_ptr<Packet> out;
        EXPECT_TRUE(protocol.processPacket(frame, out, connection, arrival));
        return std::dynamic_pointer_cast<OffsetFramePacket>(out);
    }
};

// Each case passes the checks that come before the one it names, so exactly one line is expected.
TEST_F(OffsetFrameTest, EachFailedCheckLogsOneLineAndLeavesTheOutputAlone) {
    Bytes tolvarFrame = FrameBuilder::tolvar().build();
    Bytes pexaFrame = FrameBuilder::pexa().build();
    // Takes the frame by value, so the two originals keep their size for the cases that use them
    // unchanged.
    auto resized = [](Bytes frame, std::size_t size) {
        frame.resize(size);
        return frame;
    };
    // Each protocol has six failures and each must be logged. The rate limit belongs to the
    // protocol object, so further cases add to what it has to let through.
    const struct {
        const VeltranaProtocol& protocol;
        Bytes frame;
        const char* message;
    } cases[] = {
        {tolvar, resized(tolvarFrame, 75), "Invalid packet size"},
        {tolvar, resized(tolvarFrame, 77), "Invalid packet size"},
        {tolvar, FrameBuilder::tolvar().u8(0, 0xAB).build(), "Invalid sync byte."},
        {tolvar, FrameBuilder::tolvar().u8(1, 0x4B).build(),
         "Invalid data length byte. Expected: 74 (0x74), Got: 75 (0x75)"},
        {tolvar, FrameBuilder::tolvar().checksumOffBy(1).build(), "Checksum mismatch"},
        {tolvar, pexaFrame, "Invalid packet size"},
        {pexa, resized(pexaFrame, 87), "Invalid packet size"},
        {pexa, resized(pexaFrame, 89), "Invalid packet size"},
        {pexa, tolvarFrame, "Invalid packet size"},
        {pexa, FrameBuilder::pexa().u8(0, 0x00).build(), "Invalid sync byte."},
        {pexa, FrameBuilder::pexa().u8(1, 0x57).build(), "Invalid data length byte."},
        {pexa, FrameBuilder::pexa().checksumOffBy(-1).build(), "Checksum mismatch"},
    };
    for (const auto& c : cases) {
        logger.clear();
        // A packet already in the output shows that a failed check does not even clear the
        // pointer.
        auto sentinel = std::make_shared<ProtocolTolvarDataPacket>();
        std::shared_ptr<Packet> out = sentinel;
        EXPECT_FALSE(c.protocol.processPacket(c.frame, out, connection, ARRIVAL)) << c.message;
        EXPECT_EQ(out, sentinel) << c.message;
        EXPECT_EQ(logger.lines(), (std::vector<LoggedLine>{{LogLevel::INFO, c.message}}));
    }
}

TEST_F(OffsetFrameTest, ChecksumCoversBytesOneToTheLastButOne) {
    // Bytes 1..74 summing to 0x1234 need 0xCC; the sync byte is not summed.
    FrameBuilder builder = FrameBuilder::tolvar();
    // The length byte, 74, is already in the sum, so the filling starts at byte 2. The loop writes
    // 17 bytes of 0xFF and one of 0xFB: 74 + 17 * 255 + 251 = 4660, which is 0x1234.
    std::uint32_t sum = 74;
    for (std::size_t i = 2; sum < 0x1234; ++i) {
        const auto add = static_cast<std::uint8_t>(std::min<std::uint32_t>(0xFF, 0x1234 - sum));
        builder.u8(i, add);
        sum += add;
    }
    Bytes frame = builder.build();
    // 0x34 + 0xCC = 0x100, whose low byte is 0.
    EXPECT_EQ(frame[75], 0xCC);
    std::shared_ptr<Packet> out;
    // The filling makes the first channels NaN, which is no reason to reject a frame.
    EXPECT_TRUE(tolvar.processPacket(frame, out, connection, ARRIVAL));
    // One more makes the low byte 1, so the same frame now fails.
    frame[75] = 0xCD;
    EXPECT_FALSE(tolvar.processPacket(frame, out, connection, ARRIVAL));
}

TEST_F(OffsetFrameTest, TolvarFrameRendersRowSampleAndKeyedData) {
    FrameBuilder builder = FrameBuilder::tolvar();
    // These cover the number rules: NaN becomes 0.0, 1e7 is written 1e+07, and 123.456789 is
    // rounded to six significant digits in the row but not in the sample.
    const float channels[] = {1.5f, -2.25f, 0.1f, NaN, 1e7f, 123.456789f};
    for (std::size_t n = 1; n <= 6; ++n) {
        builder.channel(n, channels[n - 1]);
    }
    const std::int32_t motion[] = {-1, 2, -3, 4, -5, 2147483647};
    for (std::size_t i = 0; i < 6; ++i) {
        builder.motion(i, motion[i]);
    }
    // Bytes 34 and 38 hold the microphone values and byte 70 the RR interval, yet 800 comes first
    // in the row: the extras follow the model's order, not the frame's.
    builder.ref(NaN).drl(4095.0f).f32(34, INF).f32(38, 0.5f).f32(70, 800.0f);
    // This offset is above the signed 32-bit range. The row keeps it, while the sample and keyed
    // data hold 3000000000 - 4294967296 = -1294967296.
    builder.timestampOffset(3'000'000'000u).eventMarker(200);
    const Bytes frame = builder.build();
    const auto packet = decode(tolvar, frame);
    // Stops the test on null, since the lines below dereference the packet.
    ASSERT_TRUE(packet);
    ASSERT_TRUE(std::dynamic_pointer_cast<ProtocolTolvarDataPacket>(packet));

    EXPECT_EQ(packet->getCSVHeaders(connection),
              "BluetoothTimestamp,EpochTimestamp,TimestampOffset,EventMarker,Ref,DRL,Ch1RawEEG,Ch2RawEEG,Ch3RawEEG,"
              "Ch4RawEEG,Ch5RawEEG,Ch6RawEEG,AccelerometerX,AccelerometerY,AccelerometerZ,GyroscopeX,GyroscopeY,"
              "GyroscopeZ,RRInterval,ContactMic1,ContactMic2,Checksum");
    // The elapsed time is zero because the connection is not recording.
    EXPECT_EQ(packet->toCSV(connection), "2023-11-14T22:13:20.123,00:00:00.000,3000000000,200,0.0,4095,1.5,-2.25,"
                                         "0.1,0.0,1e+07,123.457,-1,2,-3,4,-5,2147483647,800,0.0,0.5," +
                                             std::to_string(frame[75]));
    // The order differs from the row's: the channels come first, the event marker stands before
    // ref and DRL, and the timestamp offset is last.
    EXPECT_EQ(packet->toLSL(), (std::vector<float>{1.5f, -2.25f, 0.1f, 0.0f, 1e7f, 123.456789f, 200.0f, 0.0f,
                                                   4095.0f, -1.0f, 2.0f, -3.0f, 4.0f, -5.0f, 2147483647.0f, 800.0f,
                                                   0.0f, 0.5f, -1294967296.0f}));
    const PacketData data = packet->toPacketData();
    // Two times, the offset, marker, ref and DRL make 6; with 6 channels, 6 motion values, 3
    // extras and the checksum that is 22.
    EXPECT_EQ(data.size(), 22u);
    EXPECT_EQ(std::get<std::string>(data.at("bluetoothTimestamp")), "2023-11-14T22:13:20.123");
    EXPECT_EQ(std::get<std::string>(data.at("epochTimestamp")), "00:00:00.000");
    EXPECT_EQ(std::get<std::int32_t>(data.at("timestampOffset")), -1294967296);
    EXPECT_EQ(std::get<std::int32_t>(data.at("eventMarker")), 200);
    EXPECT_EQ(std::get<float>(data.at("ref")), 0.0f);
    EXPECT_EQ(std::get<float>(data.at("ch4RawEEG")), 0.0f);
    EXPECT_EQ(std::get<float>(data.at("ch6RawEEG")), 123.456789f);
    EXPECT_EQ(std::get<std::int32_t>(data.at("gyroscopeZ")), 2147483647);
    // One value has three names: the column RRInterval, the key heartRate and the stream label
    // rrInterval.
    EXPECT_EQ(std::get<float>(data.at("heartRate")), 800.0f);
    EXPECT_EQ(std::get<float>(data.at("contactMicrophoneCh1")), 0.0f);
    EXPECT_EQ(std::get<float>(data.at("contactMicrophoneCh2")), 0.5f);
    EXPECT_EQ(std::get<std::int32_t>(data.at("checksum")), frame[75]);
}

TEST_F(OffsetFrameTest, PexaFrameReadsTwelveChannelsBeforeRef) {
    FrameBuilder builder = FrameBuilder::pexa();
    for (std::size_t n = 1; n <= 12; ++n) {
        builder.channel(n, static_cast<float>(n));
    }
    // Byte 46 is channel 12, so -12.5 replaces the 12 that the loop wrote, and ref follows at byte
    // 50. Together they pin down where the channels end.
    builder.f32(46, -12.5f).f32(50, 77.0f).drl(-INF).timestampOffset(3'000'000'000u).eventMarker(7).motion(5, -9);
    const Bytes frame = builder.build();
    const auto packet = decode(pexa, frame);
    ASSERT_TRUE(std::dynamic_pointer_cast<ProtocolPexaDataPacket>(packet));

    const std::string header = packet->getCSVHeaders(connection);
    EXPECT_EQ(header, "BluetoothTimestamp,EpochTimestamp,TimestampOffset,EventMarker,Ref,DRL,Ch1RawEEG,Ch2RawEEG,"
                      "Ch3RawEEG,Ch4RawEEG,Ch5RawEEG,Ch6RawEEG,Ch7RawEEG,Ch8RawEEG,Ch9RawEEG,Ch10RawEEG,Ch11RawEEG,"
                      "Ch12RawEEG,AccelerometerX,AccelerometerY,AccelerometerZ,GyroscopeX,GyroscopeY,GyroscopeZ,"
                      "Checksum");
    EXPECT_EQ(packet->toCSV(connection), "2023-11-14T22:13:20.123,00:00:00.000,3000000000,7,77,0.0,1,2,3,4,5,6,7,8,9,"
                                         "10,11,-12.5,0,0,0,0,0,-9," +
                                             std::to_string(frame[87]));
    const std::vector<float> sample = packet->toLSL();
    ASSERT_EQ(sample.size(), 22u);
    // The channels take indexes 0 to 11, then come marker, ref and DRL, the motion values at 15 to
    // 20 and the offset at 21.
    EXPECT_EQ(sample[11], -12.5f);
    EXPECT_EQ(sample[12], 7.0f);
    EXPECT_EQ(sample[13], 77.0f);
    EXPECT_EQ(sample[14], 0.0f);
    EXPECT_EQ(sample[21], -1294967296.0f);
    const PacketData data = packet->toPacketData();
    // 6 leading keys, 12 channels, 6 motion values and the checksum. With no extras in the model,
    // their keys are absent rather than zero.
    EXPECT_EQ(data.size(), 25u);
    EXPECT_EQ(data.count("heartRate"), 0u);
    EXPECT_EQ(std::get<float>(data.at("ch12RawEEG")), -12.5f);
    EXPECT_EQ(std::get<std::int32_t>(data.at("timestampOffset")), -1294967296);
}

TEST_F(OffsetFrameTest, FallbackRowsKeepTheHeadersColumnCount) {
    EXPECT_EQ(",00:00:00.000" + offsetFrameFallbackColumns(tolvarModel()),
              ",00:00:00.000,0,0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0,0,0,0,0,0,0.0,0.0,0.0,0");
    EXPECT_EQ(offsetFrameFallbackColumns(pexaModel()),
              ",0,0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0,0,0,0,0,0,0");
    // The literals above pin the text; counting commas ties it to the header, 21 for Tolvar's 22
    // columns and 24 for Pexa's 25.
    for (const OffsetFrameModel* model : {&tolvarModel(), &pexaModel()}) {
        const std::string header = offsetFrameHeader(*model);
        const std::string row = fallbackRow(offsetFrameFallbackColumns(*model));
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(header.begin(), header.end(), ','));
    }
}

TEST_F(OffsetFrameTest, ConstantsAndStreamChannels) {
    EXPECT_EQ(tolvar.name(), "ProtocolTolvar");
    EXPECT_EQ(pexa.name(), "ProtocolPEXA");
    // The two header bytes and the rest must add up to the frame size that processPacket accepts.
    EXPECT_EQ(tolvar.getNonDataPacketCount() + tolvar.getDataPacketCount(), 76u);
    EXPECT_EQ(pexa.getNonDataPacketCount() + pexa.getDataPacketCount(), 88u);
    EXPECT_EQ(tolvar.getChannelCount(), 19u);
    EXPECT_EQ(pexa.getChannelCount(), 22u);
    EXPECT_EQ(tolvar.getSamplingRate(), 125.0);
    EXPECT_EQ(tolvar.getPrioritizedRFCOMMPorts(), (std::vector<std::int32_t>{6, 5, 1}));
    EXPECT_EQ(pexa.getCommandHeaderLength(), 3);
    const auto fields = tolvar.getLSLMetadata();
    ASSERT_EQ(fields.size(), 13u);
    // The units are spelled as bytes, so the check does not depend on the encoding of the source
    // file. Marker, ref and DRL are fields 0 to 2, the accelerometer starts at 3, the gyroscope at
    // 6 and the extras at 9.
    EXPECT_EQ(fields[3].unit, "\x6D\x2F\x73\xC2\xB2");
    EXPECT_EQ(fields[6].unit, "\xC2\xB0\x2F\x73");
    EXPECT_EQ(fields[9].label, "rrInterval");
    EXPECT_EQ(fields[9].unit, "milliseconds");
    EXPECT_EQ(fields[11].type, "Audio");
    EXPECT_EQ(fields[12].label, "timestampOffset");
    const auto pexaFields = pexa.getLSLMetadata();
    ASSERT_EQ(pexaFields.size(), 10u);
    // Without extras the time field moves up to index 9, where Tolvar has rrInterval.
    EXPECT_EQ(pexaFields[9].type, "Time");
}

// A positive size is the length of the whole reply, 0 means that the bytes so far do not settle
// it, and -1 that the model does not accept them. The models need different amounts: for F6 02 F0
// Pexa answers 3 at once, while Tolvar answers 0 for these three bytes and 3 when five are there.
TEST_F(OffsetFrameTest, ReplySizesFollowEachModelsRules) {
    const struct {
        const VeltranaProtocol& protocol;
        Bytes bytes;
        std::int32_t size;
    } cases[] = {
        {tolvar, {0xF6, 0x02}, 0},
        {tolvar, {0xF6, 0x02, 0xF1}, 9},
        {tolvar, {0xF6, 0x01, 0xF1}, 3},
        {tolvar, {0xF6, 0x05, 0xF1}, 7},
        {tolvar, {0xF6, 0x02, 0xF0}, 0},
        {tolvar, {0xF6, 0x02, 0xF0, 0, 0}, 3},
        {tolvar, {0xF6, 0x07, 0xF0, 0, 0}, -1},
        {tolvar, {0x09, 0xA0, 0x03}, 0},
        {tolvar, {0x09, 0xA0, 0x03, 0x32, 0}, 11},
        {tolvar, {0x09, 0xA0, 0x03, 0x99, 0}, -1},
        {tolvar, {0x09, 0xA0, 0x04, 0x32, 0}, -1},
        {tolvar, {0xAA, 0, 0, 0, 0}, -1},
        {pexa, {0xF6, 0x02}, 0},
        {pexa, {0xF6, 0x02, 0xF0}, 3},
        {pexa, {0xF6, 0x01, 0xF0}, 3},
        {pexa, {0xF6, 0x05, 0xF1}, 7},
        {pexa, {0xF6, 0x07, 0xF1}, -1},
        {pexa, {0xF6, 0x02, 0xF2}, -1},
        {pexa, {0x09, 0xA0, 0x03}, 0},
        {pexa, {0x09, 0xA0, 0x03, 0x32}, 11},
        {pexa, {0x09, 0xA0, 0x03, 0xD1}, 5},
        {pexa, {0x09, 0xA0, 0x03, 0x99}, -1},
        {pexa, {0x09, 0xA0, 0x04}, -1},
        {pexa, {0xAA, 0x56, 0x00}, -1},
    };
    for (const auto& c : cases) {
        // The cases have no names, so a failure prints the protocol and the bytes.
        EXPECT_EQ(c.protocol.getCommandPacketSize(c.bytes), c.size)
            << c.protocol.name() << " " << ::testing::PrintToString(c.bytes);
    }
}

// In these cases a known direct reply logs a debug line, a known vendor reply logs nothing, and an
// unknown one gives an empty name and two info lines. Tolvar does not name 09 A0 03 31 from four
// bytes but does from five.
TEST_F(OffsetFrameTest, ReplyNamesAndTheirLogLines) {
    const struct {
        const VeltranaProtocol& protocol;
        Bytes bytes;
        const char* name;
        // What the call must log, in order; an empty list means nothing at all. The hex line ends
        // in a space, which is compared too.
        std::vector<LoggedLine> lines;
    } cases[] = {
        {tolvar,
         {0xF6, 0x05, 0xF1, 0, 0, 0, 0},
         "GET_BATTERY_LEVEL",
         {{LogLevel::DEBUG, "getCommandType returned: GET_BATTERY_LEVEL"}}},
        {tolvar, {0x09, 0xA0, 0x03, 0x31, 0x00}, "UPDATE_CLOCK", {}},
        {tolvar,
         {0x09, 0xA0, 0x03, 0x31},
         "",
         {{LogLevel::INFO, "Unknown Tolvar command response format, received: "},
          {LogLevel::INFO, "Response (hex): 09 a0 03 31 "}}},
        {tolvar,
         {0xF6, 0x02, 0xF0},
         "",
         {{LogLevel::INFO, "Unknown Tolvar command response format, received: "},
          {LogLevel::INFO, "Response (hex): f6 02 f0 "}}},
        {pexa,
         {0xF6, 0x02, 0xF1, 0, 0, 0, 0, 0, 0},
         "GET_CLOCK",
         {{LogLevel::DEBUG, "getCommandType returned: GET_CLOCK"}}},
        {pexa, {0x09, 0xA0, 0x03, 0xD0, 0, 0}, "GET_PROCESSING_MODE", {}},
        {pexa,
         {0xF6, 0x05, 0xF0},
         "",
         {{LogLevel::INFO, "Unknown Pexa command response format, received: "},
          {LogLevel::INFO, "Response (hex): f6 05 f0 "}}},
    };
    for (const auto& c : cases) {
        logger.clear();
        EXPECT_EQ(c.protocol.getCommandType(c.bytes), c.name) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(logger.lines(), c.lines) << ::testing::PrintToString(c.bytes);
    }
}

TEST_F(OffsetFrameTest, RecordingStartIsTheFirstFrameWhileRecordingTruncatedToMilliseconds) {
    const Bytes frame = FrameBuilder::tolvar().build();
    EXPECT_EQ(decode(tolvar, frame)->elapsed, 0);
    EXPECT_EQ(connection.recordingStartTime, 0);

    // The trailing space makes this a different status, so no recording starts: the match is
    // exact.
    connection.setStatus("recording ");
    EXPECT_EQ(decode(tolvar, frame)->elapsed, 0);
    EXPECT_EQ(connection.recordingStartTime, 0);

    logger.clear();
    connection.setStatus("recording");
    // The start is the arrival time without its last 456 microseconds, so even the first frame has
    // an elapsed time of 456 and not 0.
    EXPECT_EQ(decode(pexa, FrameBuilder::pexa().build())->elapsed, 456);
    EXPECT_EQ(connection.recordingStartTime, 1'700'000'000'123'000);
    // The start is kept in the connection, so a Tolvar frame goes on from the start that the Pexa
    // frame set: 8000 + 456 = 8456 microseconds, shown as 8 ms.
    const auto later = decode(tolvar, frame, ARRIVAL + 8000);
    EXPECT_EQ(later->elapsed, 8456);
    // The arrival time fills the first 23 characters; the next 14 are the elapsed time with a
    // comma on each side.
    EXPECT_EQ(later->toCSV(connection).substr(23, 14), ",00:00:00.008,");
    // One line for two recorded frames: the second finds the start already set.
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{"Recording start time set from first processed packet"}));

    // After the stop the elapsed time is zero again, but the start time is not cleared.
    connection.setStatus("stopped");
    EXPECT_EQ(decode(tolvar, frame, ARRIVAL + 16000)->elapsed, 0);
    EXPECT_EQ(connection.recordingStartTime, 1'700'000'000'123'000);
}

// One gap between two frames, the number of packets expected and where the first of them fall. The
// two lists are walked with one index, so they need equal lengths, no greater than count; empty
// lists check the count alone.
struct InterpolationCase {
    std::uint32_t from, to;
    TimePoint span;
    std::size_t count;
    std::vector<TimePoint> offsetsFromT0;  // of the first packets
    std::vector<std::uint32_t> timestampOffsets;
};

TEST_F(OffsetFrameTest, InterpolationCountsFramesInEightOffsetUnitsHeldInEightBits) {
    // 1000 to 3400 is 300 steps, held as 300 - 256 = 44, so 43 packets. 1000 to 3048 is 256 steps,
    // held as 0, and one less wraps to 255. 1000 to 3056 is 257 steps, held as 1, which reads as
    // no loss.
    const InterpolationCase cases[] = {
        {1000, 1024, 24000, 2, {8000, 16000}, {1008, 1016}},
        {1000, 1016, 16000, 1, {8000}, {1008}},
        {1000, 1008, 8000, 0, {}, {}},
        {1000, 1004, 8000, 0, {}, {}},
        {1000, 1000, 8000, 0, {}, {}},
        {1024, 1000, 8000, 0, {}, {}},
        {1000, 3400, 2'400'000, 43, {}, {}},
        {1000, 3048, 2'048'000, 255, {}, {}},
        {1000, 3056, 2'056'000, 0, {}, {}},
    };
    // The casts give both pointers one type, without which the type of the braced list could not
    // be deduced.
    for (const VeltranaProtocol* protocol : {static_cast<const VeltranaProtocol*>(&tolvar),
                                             static_cast<const VeltranaProtocol*>(&pexa)}) {
        const bool isTolvar = protocol == &tolvar;
        for (const auto& c : cases) {
            // The deduced return type is a value, so the caller gets a builder of its own and not
            // a reference to the temporary made here.
            auto frame = [&](std::uint32_t offset) {
                return (isTolvar ? FrameBuilder::tolvar() : FrameBuilder::pexa()).timestampOffset(offset);
            };
            // Only this frame sets marker 9, so a 9 in the new packets shows that the marker comes
            // from the earlier frame.
            const auto first = decode(*protocol, frame(c.from).channel(1, 0.0f).motion(0, 0).eventMarker(9).build());
            const auto next = decode(*protocol, frame(c.to).channel(1, 3.0f).motion(0, -4).build());
            const auto made = first->interpolate(*next, ARRIVAL, ARRIVAL + c.span);
            // An ASSERT, because the loop below indexes the result.
            ASSERT_EQ(made.size(), c.count) << protocol->name() << " " << c.from << "->" << c.to;
            for (std::size_t i = 0; i < c.offsetsFromT0.size(); ++i) {
                // A failed cast to a reference throws, so a packet of the wrong type fails the
                // test.
                const auto& packet = dynamic_cast<const OffsetFramePacket&>(*made[i]);
                EXPECT_EQ(packet.timestamp - ARRIVAL, c.offsetsFromT0[i]);
                EXPECT_EQ(packet.timestampOffset, c.timestampOffsets[i]);
                EXPECT_TRUE(packet.interpolated);
                EXPECT_EQ(packet.elapsed, 0);
                EXPECT_EQ(packet.eventMarker, 9);
                EXPECT_EQ(packet.checksum, first->checksum);
            }
        }
    }
}

TEST_F(OffsetFrameTest, InterpolatedValuesUseTheWeightsAndTruncateMotionTowardZero) {
    const auto first = decode(tolvar, FrameBuilder::tolvar().timestampOffset(1000).f32(70, 60.0f).build());
    const auto next = decode(tolvar, FrameBuilder::tolvar()
                                         .timestampOffset(1024)
                                         .channel(1, 3.0f)
                                         .channel(2, NaN)
                                         .motion(0, -4)
                                         .motion(5, 5)
                                         .f32(70, 90.0f)
                                         .build());
    // One third of the way from 6 to 0 is 4, which tells a zeroed NaN from one that was passed on.
    first->channels[1] = 6.0f;
    const auto made = first->interpolate(*next, ARRIVAL, ARRIVAL + 24000);
    ASSERT_EQ(made.size(), 2u);
    const auto& one = dynamic_cast<const ProtocolTolvarDataPacket&>(*made[0]);
    const auto& two = dynamic_cast<const ProtocolTolvarDataPacket&>(*made[1]);
    EXPECT_EQ(one.channels[0], 1.0f);
    EXPECT_EQ(two.channels[0], 2.0f);
    // A NaN in the next packet reads as 0 through its keyed data.
    EXPECT_EQ(one.channels[1], 4.0f);
    // A third and two thirds of -4 are -1.33 and -2.67. Rounding down would give -2 and -3, so
    // these values show the cut toward zero.
    EXPECT_EQ(one.accelX, -1);
    EXPECT_EQ(two.accelX, -2);
    // A third and two thirds of 5 are 1.67 and 3.33; rounding to nearest would make the first one
    // 2.
    EXPECT_EQ(one.gyroZ, 1);
    EXPECT_EQ(two.gyroZ, 3);
    // 60 plus a third of the 30 between the two frames.
    EXPECT_EQ(one.rrInterval(), 70.0f);
}

TEST_F(OffsetFrameTest, NoTimeBetweenPacketsMeansNoInterpolation) {
    const auto first = decode(tolvar, FrameBuilder::tolvar().timestampOffset(1000).build());
    const auto next = decode(tolvar, FrameBuilder::tolvar().timestampOffset(1024).build());
    logger.clear();
    // Equal times are refused although the offsets alone call for two packets.
    EXPECT_TRUE(first->interpolate(*next, ARRIVAL, ARRIVAL).empty());
    EXPECT_EQ(logger.lines(),
              (std::vector<LoggedLine>{{LogLevel::DEBUG, "Invalid time difference for interpolation"}}));
    logger.clear();
    // The same two packets with 24 ms between them do interpolate, so the time was the only reason
    // for the empty result.
    EXPECT_EQ(first->interpolate(*next, ARRIVAL, ARRIVAL + 24000).size(), 2u);
    EXPECT_EQ(logger.lines(),
              (std::vector<LoggedLine>{{LogLevel::DEBUG, "Interpolating 2 packets between offsets 1000 and 1024"}}));
}

}  // namespace
}  // namespace quenza
