/*
 * Drives the KR28 decoder with built frames and checks the fields, counters, times, gap filling,
 * quality words, filter and text forms that come out. Most tests go through the fixture's decode
 * helper, which runs one frame through processPacket and returns the typed packet. The decoder
 * remembers earlier frames, so the order of frames within a test matters, and cases that need a
 * clean start create their own protocol. Processing time and silences come from injected clocks
 * where they count, so nothing has to wait. The final tests use packets without a decoder, and
 * compare the written JSON with the dumped map.
 */
#include "device/protocols/protocol_kr28.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "device/connection/connection.hpp"
#include "device/engine/streamers/packet_loss_streamer.hpp"
#include "device/protocols/recording_start.hpp"
#include "device/protocols/testing/frame_builder.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::FrameBuilder;
using testing::LoggedLine;
using testing::RecordingLogger;

constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();
// Microseconds since 1970, which the rows show as 2023-11-14T22:13:20.123. The remaining 456
// microseconds lie below the milliseconds of the text forms, so they reveal where a time is cut to
// whole milliseconds.
constexpr TimePoint FRAME_ARRIVAL = 1'700'000'000'123'456;
constexpr TimePoint FRAME = 2000;  // microseconds per frame at 500 Hz

ConnectionOptions kr28Options(bool interpolation, bool dcOffset = false, bool lsl = false) {
    ConnectionOptions options;
    options.enableInterpolation = interpolation;
    options.enableDcOffset = dcOffset;
    options.enableLsl = lsl;
    return options;
}

// Ref and DRL are equal, so their mean difference is 0 and they rate "best"; tests about other
// things get no bad words from them.
FrameBuilder frameWithCounter(std::uint8_t counter) {
    return FrameBuilder::kr28().counter(counter).ref(1000.0f).drl(1000.0f);
}

class KR28Test : public ::testing::Test {
protected:
    testing::TempHome home;
    RecordingLogger& logger = RecordingLogger::install();
    TimePoint clockNow = 0;
    // The lambda reads clockNow on each call, so a test moves processing time by assigning to it.
    // The clock that times silences stays the real steady clock here.
    ProtocolKR28 kr28{[this] { return clockNow; }};
    Connection connection{"connected", "kr28-dev", "KR28", kr28Options(false), std::thread(), ""};

    // Null for `protocol` or `on` selects the fixture's own. A refused frame fails the expectation
    // but does not stop the test, and the result is then null.
    std::shared_ptr<ProtocolKR28DataPacket> decode(const Bytes& frame, TimePoint arrival,
                                                   const ProtocolKR28* protocol = nullptr,
                                                   Connection* on = nullptr) {
        std::shared_ptr<Packet> out;
        EXPECT_TRUE((protocol ? *protocol : kr28).processPacket(frame, out, on ? *on : connection, arrival));
        return std::dynamic_pointer_cast<ProtocolKR28DataPacket>(out);
    }

    // Decodes frames with these counters, each arriving one frame period per counter step.
    std::vector<std::shared_ptr<ProtocolKR28DataPacket>> decodeCounters(const std::vector<std::uint8_t>& counters) {
        std::vector<std::shared_ptr<ProtocolKR28DataPacket>> packets;
        TimePoint arrival = FRAME_ARRIVAL;
        for (std::size_t i = 0; i < counters.size(); ++i) {
            if (i > 0) {
                arrival += FRAME * static_cast<std::uint8_t>(counters[i] - counters[i - 1]);
            }
            packets.push_back(decode(frameWithCounter(counters[i]).build(), arrival));
        }
        return packets;
    }
};

TEST_F(KR28Test, EachFailedCheckLogsOneTraceLine) {
    // A frame is 63 bytes, 3 of header and 60 of data, so 62 and 64 are the nearest wrong sizes.
    auto resized = [](std::size_t size) {
        Bytes frame = FrameBuilder::kr28().build();
        frame.resize(size);
        return frame;
    };
    const struct {
        Bytes frame;
        const char* message;
    } cases[] = {
        {resized(62), "KR28: Invalid packet size"},
        {resized(64), "KR28: Invalid packet size"},
        {FrameBuilder::kr28().u8(0, 0xAB).build(), "KR28: Invalid sync byte"},
        {FrameBuilder::kr28().u8(1, 0xEE).build(), "KR28: Invalid event id"},
        {FrameBuilder::kr28().u8(2, 0x3B).build(), "KR28: Invalid data length"},
        {FrameBuilder::kr28().checksumOffBy(1).build(), "KR28: Checksum mismatch"},
        {FrameBuilder::kr28().checksumOffBy(-1).build(), "KR28: Checksum mismatch"},
    };
    for (const auto& c : cases) {
        logger.clear();
        std::shared_ptr<Packet> out;
        EXPECT_FALSE(kr28.processPacket(c.frame, out, connection, FRAME_ARRIVAL)) << c.message;
        EXPECT_EQ(out, nullptr);
        // The whole log is compared, so a frame that fails one check must not add a line for
        // another, and the line must be at TRACE.
        EXPECT_EQ(logger.lines(), (std::vector<LoggedLine>{{LogLevel::TRACE, c.message}}));
    }
}

// Each channel gets a different value, and Ref and DRL get values that scaling would visibly
// change, so a misplaced offset or a scaled reference shows up.
TEST_F(KR28Test, DecodesFieldsAndScalesOnlyTheChannels) {
    FrameBuilder builder = FrameBuilder::kr28().counter(200).ref(4000.0f).drl(-3.5f).featureStatus(0x5A);
    for (std::size_t n = 1; n <= 12; ++n) {
        builder.channel(n, 1000.0f * static_cast<float>(n));
    }
    const Bytes frame = builder.build();
    const auto packet = decode(frame, FRAME_ARRIVAL);
    EXPECT_EQ(packet->eventId, 0xEF);
    EXPECT_EQ(packet->counter, 200);
    EXPECT_EQ(packet->ref, 4000.0f);
    EXPECT_EQ(packet->drl, -3.5f);
    // The expectation repeats the float multiplication, so exact equality holds; a product taken
    // in double could differ in the last bit.
    EXPECT_EQ(packet->channels[11], 12000.0f * 0.023842f);
    EXPECT_EQ(packet->featureStatus, 0x5A);
    // The checksum occupies the last two bytes, low byte first. The shift binds tighter than the
    // bitwise or, so no parentheses are needed.
    EXPECT_EQ(packet->checksum, frame[61] | frame[62] << 8);
    // The first frame keeps its arrival time and counts from 0.
    EXPECT_EQ(packet->timestamp, FRAME_ARRIVAL);
    EXPECT_EQ(packet->lslCumulativeCounter, 0u);
    EXPECT_EQ(packet->csvCumulativeCounter, 0u);
    EXPECT_EQ(packet->elapsed, 0);
}

TEST_F(KR28Test, CountersAndTimestampsFollowTheHardwareCounter) {
    // Steps are counter differences modulo 256: 4 after 250 is 10 steps and 20000 microseconds,
    // and 7 after 7 is no step at all. The first case passes through 255 to 0 without a jump.
    const struct {
        std::vector<std::uint8_t> counters;
        std::vector<std::uint32_t> cumulative;
        std::vector<TimePoint> offsets;
    } cases[] = {
        {{254, 255, 0, 1}, {0, 1, 2, 3}, {0, 2000, 4000, 6000}},
        {{10, 13}, {0, 3}, {0, 6000}},
        {{7, 7}, {0, 0}, {0, 0}},
        {{250, 4}, {0, 10}, {0, 20000}},
    };
    for (const auto& c : cases) {
        // Cumulative counters continue from one frame to the next, so each case needs a decoder
        // that has seen nothing.
        ProtocolKR28 fresh([] { return TimePoint{0}; });
        TimePoint arrival = FRAME_ARRIVAL;
        for (std::size_t i = 0; i < c.counters.size(); ++i) {
            if (i > 0) {
                // Every later frame arrives a further 700 microseconds late, yet the expected
                // offsets are exact multiples of 2000. Times after the first frame must therefore
                // come from the counter and not from the arrival.
                arrival += FRAME * static_cast<std::uint8_t>(c.counters[i] - c.counters[i - 1]) + 700;  // jitter
            }
            const auto packet = decode(frameWithCounter(c.counters[i]).build(), arrival, &fresh);
            EXPECT_EQ(packet->lslCumulativeCounter, c.cumulative[i]) << i;
            EXPECT_EQ(packet->timestamp - FRAME_ARRIVAL, c.offsets[i]) << i;
        }
    }
}

// One frame as the connection thread meets it: wall-clock arrival, time since
// the previous frame on the monotonic clock.
struct SentFrame {
    std::uint8_t counter;
    TimePoint arrival;
    // Added to the monotonic clock before the frame is decoded, so the decoder sees it as the
    // silence just ended.
    std::chrono::microseconds sinceLast;
};

// Counters 0..9 every 2 ms, then `after` (a stall, a lost run, a clock step).
std::vector<SentFrame> tenOnTimeThen(std::vector<SentFrame> after) {
    std::vector<SentFrame> frames;
    for (std::uint8_t c = 0; c < 10; ++c) {
        frames.push_back({c, FRAME_ARRIVAL + c * FRAME, std::chrono::microseconds(FRAME)});
    }
    frames.insert(frames.end(), after.begin(), after.end());
    return frames;
}

// Counters from..to arriving together after `stall`, as a late burst does.
std::vector<SentFrame> frameBurst(std::uint8_t from, std::uint8_t to, TimePoint arrival,
                                  std::chrono::milliseconds stall) {
    std::vector<SentFrame> frames;
    // An int index lets the loop end even when `to` is 255; an 8-bit index would wrap to 0 and
    // never pass it.
    for (int c = from; c <= to; ++c) {
        // Only the first frame of the burst carries the stall. The rest follow 50 microseconds
        // apart with the same wall-clock arrival.
        frames.push_back({static_cast<std::uint8_t>(c), arrival, c == from ? stall : std::chrono::microseconds(50)});
    }
    return frames;
}

// The counter repeats after 256 frames, which is 512 ms at 2 ms each, so a longer silence may hide
// whole turns that the counter cannot show. The 600 ms stall must log that once, and 511 ms must
// not. Neither the stall nor an hour's jump of the wall clock may change the counted steps: 10
// after 9 is one step in each case.
TEST_F(KR28Test, CountersStepByTheCounterDifferenceWhateverTheGap) {
    using std::chrono::milliseconds;
    const std::string stallLine = "KR28: no frame for 600 ms; whole counter wraps may have been missed and are not counted";
    const struct {
        const char* name;
        std::vector<SentFrame> frames;
        // Its size also serves as the number of lost frames when the case runs without
        // interpolation.
        std::vector<std::uint8_t> filled;  // counters interpolation makes
        std::vector<std::string> gapLines;
    } cases[] = {
        {"stall then burst, nothing lost",
         tenOnTimeThen(frameBurst(10, 15, FRAME_ARRIVAL + 618'000, milliseconds(600))),
         {},
         {stallLine}},
        {"3 lost on time",
         tenOnTimeThen({{13, FRAME_ARRIVAL + 13 * FRAME, std::chrono::microseconds(4 * FRAME)},
                        {14, FRAME_ARRIVAL + 14 * FRAME, std::chrono::microseconds(FRAME)},
                        {15, FRAME_ARRIVAL + 15 * FRAME, std::chrono::microseconds(FRAME)}}),
         {10, 11, 12},
         {}},
        {"3 lost, then a stall",
         tenOnTimeThen(frameBurst(13, 15, FRAME_ARRIVAL + 618'000, milliseconds(600))),
         {10, 11, 12},
         {stallLine}},
        {"wall clock stepped an hour",
         tenOnTimeThen(frameBurst(10, 15, FRAME_ARRIVAL + 3'600'000'000, milliseconds(2))),
         {},
         {}},
        {"just under one counter turn",
         tenOnTimeThen(frameBurst(10, 15, FRAME_ARRIVAL + 530'000, milliseconds(511))),
         {},
         {}},
    };
    for (const auto& c : cases) {
        // Each case runs both ways: with interpolation the gaps must be filled, without it the
        // loss summaries must report them.
        for (const bool interpolation : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (interpolation ? ", interpolating" : ", not interpolating"));
            testing::RecordedCallbacks::instance().clear();
            // The decoder's lastDecodedAt starts at the clock's zero, an hour before this. If the
            // first frame were timed against that initial value, an extra line would appear among
            // the gap lines.
            auto monotonic = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
            ProtocolKR28 protocol([] { return TimePoint{0}; }, [&monotonic] { return monotonic; });
            ConnectionOptions options = kr28Options(interpolation);
            // Both kinds of loss accounting are switched on, which is why two summaries are
            // expected below.
            options.savePacketLossForAttachment = true;
            options.savePacketLossPerRecording = true;
            Connection recording("recording", "kr28-dev", "KR28", options, std::thread(), "");
            std::vector<std::shared_ptr<ProtocolKR28DataPacket>> rows;  // what the streamers are handed
            std::vector<std::uint8_t> filled;
            {
                // The inner block ends the streamer before the summaries are read, so anything it
                // sends while being destroyed is counted as well.
                PacketLossStreamer loss(recording);
                logger.clear();
                for (const SentFrame& frame : c.frames) {
                    monotonic += frame.sinceLast;
                    const auto packet = decode(frameWithCounter(frame.counter).build(), frame.arrival, &protocol,
                                               &recording);
                    // The made packets precede the frame that revealed the gap, so they are
                    // collected and handed over first. That keeps the rows in counter order, which
                    // the index checks below depend on.
                    for (const auto& made : protocol.getAndClearInterpolatedPackets()) {
                        rows.push_back(std::dynamic_pointer_cast<ProtocolKR28DataPacket>(made));
                        filled.push_back(rows.back()->counter);
                        loss.handlePacket(made);
                    }
                    rows.push_back(packet);
                    loss.handlePacket(packet);
                }
                std::vector<std::string> gapLines;
                for (const auto& line : logger.messages()) {
                    if (line.starts_with("KR28: no frame")) {
                        gapLines.push_back(line);
                    }
                }
                EXPECT_EQ(gapLines, c.gapLines);
                loss.flush();
            }
            EXPECT_EQ(filled, interpolation ? c.filled : std::vector<std::uint8_t>{});
            // Every row, sent or made, sits on the 2 ms grid of its counter.
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // With gaps filled, row i must have counter i, because the frames start at 0 and
                // end at 15 without a wrap. Without filling there is one row per sent frame, so
                // its own counter is the expected value.
                const std::uint32_t expected = interpolation ? static_cast<std::uint32_t>(i) : c.frames[i].counter;
                EXPECT_EQ(rows[i]->counter, expected) << i;
                EXPECT_EQ(rows[i]->lslCumulativeCounter, expected) << i;
                EXPECT_EQ(rows[i]->csvCumulativeCounter, expected) << i;
                EXPECT_EQ(rows[i]->timestamp, FRAME_ARRIVAL + expected * FRAME) << i;
                // The recording row and the stream sample carry the same counters.
                const std::string row = rows[i]->toCSV(recording);
                // Finds the text after the second comma, the third column, which is the recording
                // counter with or without an LSL column.
                const auto csvFrom = row.find(',', row.find(',') + 1) + 1;
                EXPECT_EQ(row.substr(csvFrom, row.find(',', csvFrom) - csvFrom), std::to_string(expected)) << i;
                const auto sample = rows[i]->toLSL();
                ASSERT_EQ(sample.size(), 16u);
                // Indexes 14 and 15 follow the twelve channels, Ref and DRL.
                EXPECT_EQ(sample[14], static_cast<float>(expected)) << i;
                EXPECT_EQ(sample[15], static_cast<float>(expected)) << i;
            }
            std::vector<std::string> summaries;
            for (const auto& call : testing::RecordedCallbacks::instance().callsNamed("notifications")) {
                summaries.push_back(nlohmann::json::parse(call.text).at("message").get<std::string>());
            }
            // The loss accounting runs only without interpolation.
            const std::size_t lost = c.filled.size();
            // Counters 0 to 15 make 16 expected frames. With 3 lost, 13 are received and the loss
            // is 3 / 16 = 18.75%.
            const std::string counts = "Expected=16, Received=" + std::to_string(16 - lost) +
                                       ", Lost=" + std::to_string(lost) + ", Loss=" + (lost ? "18.75%" : "0.00%");
            std::vector<std::string> expected;
            // The recording's summary must come before the attachment's, since the vectors are
            // compared in order.
            if (!interpolation) {
                expected = {"📊 Packet Loss Summary (Recording Session): " + counts,
                            "📊 Packet Loss Summary (Attachment Session): " + counts};
            }
            EXPECT_EQ(summaries, expected);
        }
    }
}

TEST_F(KR28Test, InterpolationFillsTheGapBeforeTheFramesOwnPacket) {
    Connection interpolating("connected", "kr28-dev", "KR28", kr28Options(true), std::thread(), "");
    // Ref goes from 0 to 3 over three steps, so the two packets between must carry 1 and 2.
    decode(frameWithCounter(10).ref(0.0f).build(), FRAME_ARRIVAL, &kr28, &interpolating);
    // The first frame has no earlier one to count from, so nothing can be missing before it.
    EXPECT_TRUE(kr28.getAndClearInterpolatedPackets().empty());
    const auto next = decode(frameWithCounter(13).ref(3.0f).build(), FRAME_ARRIVAL + 3 * FRAME, &kr28, &interpolating);
    const auto made = kr28.getAndClearInterpolatedPackets();
    ASSERT_EQ(made.size(), 2u);
    // The packets were handed out by the call above; a second call must not deliver them again.
    EXPECT_TRUE(kr28.getAndClearInterpolatedPackets().empty());
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& packet = dynamic_cast<const ProtocolKR28DataPacket&>(*made[k]);
        EXPECT_EQ(packet.counter, 11 + k);
        EXPECT_EQ(packet.lslCumulativeCounter, 1 + k);
        EXPECT_EQ(packet.timestamp, FRAME_ARRIVAL + static_cast<TimePoint>(k + 1) * FRAME);
        EXPECT_EQ(packet.ref, static_cast<float>(k + 1));
        EXPECT_TRUE(packet.interpolated);
    }

    // A repeated counter is the same frame again: nothing to fill.
    decode(frameWithCounter(13).build(), FRAME_ARRIVAL + 4 * FRAME, &kr28, &interpolating);
    EXPECT_TRUE(kr28.getAndClearInterpolatedPackets().empty());

    // The largest gap the counter can show: 254 lost, on the 2 ms grid.
    decode(frameWithCounter(12).build(), FRAME_ARRIVAL + 4 * FRAME + 255 * FRAME, &kr28, &interpolating);
    const auto wrapped = kr28.getAndClearInterpolatedPackets();
    ASSERT_EQ(wrapped.size(), 254u);
    const auto& last = dynamic_cast<const ProtocolKR28DataPacket&>(*wrapped.back());
    EXPECT_EQ(last.counter, 11);
    // The repeated frame advanced neither the counters nor the time, so `next` is still the base.
    // The last made packet lies 254 steps after it, one short of the real frame.
    EXPECT_EQ(last.lslCumulativeCounter, next->lslCumulativeCounter + 254);
    EXPECT_EQ(last.timestamp, next->timestamp + 254 * FRAME);
}

TEST_F(KR28Test, RecordingCounterFollowsTheStatus) {
    // The recording counter stays 0 outside a recording and begins at 0 with the first frame
    // decoded in one. Counter 5 after 3 gives 2, so the missing frame 4 is counted too. After
    // "stopped" the next recording starts again from 0.
    const struct {
        const char* status;
        std::uint8_t counter;
        std::uint32_t csv;
    } steps[] = {
        {"connected", 1, 0}, {"connected", 2, 0}, {"recording", 3, 0}, {"recording", 5, 2},
        {"recording", 6, 3}, {"stopped", 7, 0},   {"recording", 8, 0}, {"recording", 9, 1},
    };
    TimePoint arrival = FRAME_ARRIVAL;
    for (const auto& step : steps) {
        connection.setStatus(step.status);
        arrival += FRAME * 2;
        EXPECT_EQ(decode(frameWithCounter(step.counter).build(), arrival)->csvCumulativeCounter, step.csv)
            << step.status << " " << int(step.counter);
    }
    logger.clear();
    // The status stays "recording" here, so the reset alone has to restart the count. Counter 12
    // is three steps after 9 and still gets 0, and 13 then gets 1.
    kr28.resetCsvCounter();
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{"Resetting KR28 recording packet counter"}));
    EXPECT_EQ(decode(frameWithCounter(12).build(), arrival + 6 * FRAME)->csvCumulativeCounter, 0u);
    EXPECT_EQ(decode(frameWithCounter(13).build(), arrival + 8 * FRAME)->csvCumulativeCounter, 1u);
}

// The first frame of an attachment may be decoded just before a recording
// starts and handed to its streamers just after: it is a row of the recording
// only when decoded in it, so that the rows count from 0, one per step.
TEST_F(KR28Test, TheAttachmentsFirstFrameIsARecordingRowOnlyWhenDecodedInIt) {
    const struct {
        bool startedBeforeTheFirstFrame;
        // When the recording starts after the first decode, only the second and third frames are
        // rows, numbered 0 and 1. Otherwise the three frames are rows 0, 1 and 2.
        std::vector<std::uint32_t> rows;
    } cases[] = {{false, {0, 1}}, {true, {0, 1, 2}}};
    for (const auto& c : cases) {
        ProtocolKR28 protocol{[this] { return clockNow; }};
        Connection starting("connected", "kr28-dev", "KR28", kr28Options(false), std::thread(), "");
        // What start_recording does, here while the first frame waits for its handover.
        const auto start = [&] {
            // The counter is reset before the status changes, so the first frame decoded under
            // "recording" already finds it reset.
            protocol.resetCsvCounter();
            starting.setStatus("recording");
        };
        if (c.startedBeforeTheFirstFrame) {
            start();
        }
        std::vector<std::shared_ptr<ProtocolKR28DataPacket>> packets{
            decode(frameWithCounter(10).build(), FRAME_ARRIVAL, &protocol, &starting)};
        if (!c.startedBeforeTheFirstFrame) {
            start();
        }
        packets.push_back(decode(frameWithCounter(11).build(), FRAME_ARRIVAL + FRAME, &protocol, &starting));
        packets.push_back(decode(frameWithCounter(12).build(), FRAME_ARRIVAL + 2 * FRAME, &protocol, &starting));
        std::vector<std::uint32_t> rows;
        for (const auto& packet : packets) {
            // Asked only after the decoding is finished, when the status is "recording" in both
            // cases. The answer must therefore depend on when the packet was decoded and not on
            // the status now.
            if (belongsToRecording(*packet, starting, "recording")) {
                rows.push_back(packet->csvCumulativeCounter);
            }
        }
        EXPECT_EQ(rows, c.rows) << c.startedBeforeTheFirstFrame;
        EXPECT_EQ(packets[0]->elapsed, 0) << c.startedBeforeTheFirstFrame;
    }
}

TEST_F(KR28Test, RecordingStartComesFromTheSecondFramesSynthesisedTime) {
    // Interpolation is on, so the gap from 10 to 13 also yields two packets that lie before the
    // recording start.
    Connection recording("recording", "kr28-dev", "KR28", kr28Options(true), std::thread(), "");
    const auto first = decode(frameWithCounter(10).build(), FRAME_ARRIVAL, &kr28, &recording);
    EXPECT_EQ(first->elapsed, 0);
    // The first frame leaves the start unset and has no elapsed time of its own.
    EXPECT_EQ(recording.recordingStartTime, 0);
    const auto second = decode(frameWithCounter(13).build(), FRAME_ARRIVAL + 3 * FRAME + 900, &kr28, &recording);
    // Three steps put the second frame at ...129'456, whatever the 900 microseconds of lateness.
    // The start is that time cut to whole milliseconds, ...129'000, which leaves 456 elapsed.
    EXPECT_EQ(recording.recordingStartTime, 1'700'000'000'129'000);
    EXPECT_EQ(second->elapsed, 456);
    const auto made = kr28.getAndClearInterpolatedPackets();
    ASSERT_EQ(made.size(), 2u);
    // The first made packet is at ...125'456, which is 3544 microseconds before the start.
    EXPECT_EQ(made[0]->elapsed, -3544);
    // The time column takes 23 characters, so the elapsed column starts there with its comma.
    // -3544 microseconds is written as -3 ms: the fraction is dropped towards zero, with the sign
    // in front.
    EXPECT_EQ(made[0]->toCSV(recording).substr(23, 14), ",-00:00:00.003");
    EXPECT_EQ(made[1]->elapsed, -1544);
}

// Feeds frames at clock 0 and a last one at one second; returns the update sent.
nlohmann::json qualityOf(const std::vector<FrameBuilder>& frames, bool dcOffset = false) {
    testing::RecordedCallbacks::instance().clear();
    TimePoint clock = 0;
    ProtocolKR28 protocol([&clock] { return clock; });
    Connection connection("connected", "kr28-dev", "KR28", kr28Options(false, dcOffset), std::thread(), "");
    TimePoint arrival = FRAME_ARRIVAL;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The frames between the first and the last are placed one microsecond short of a full
        // second, so only the last one can trigger an update. The single update then covers the
        // whole list.
        clock = i == 0 ? 0 : i + 1 == frames.size() ? 1'000'000 : 999'999;
        FrameBuilder frame = frames[i];
        std::shared_ptr<Packet> out;
        EXPECT_TRUE(protocol.processPacket(frame.counter(static_cast<std::uint8_t>(i)).build(), out, connection,
                                           arrival += FRAME));
    }
    const auto calls = testing::RecordedCallbacks::instance().callsNamed("signal_quality_update");
    EXPECT_EQ(calls.size(), 1u);
    // EXPECT_EQ does not stop the function, so this check keeps calls[0] from being read when
    // there is none.
    if (calls.size() != 1) {
        return {};
    }
    EXPECT_EQ(calls[0].deviceId, "kr28-dev");
    return nlohmann::json::parse(calls[0].text);
}

// Frames whose first channel sweeps between two scaled values; Ref and DRL
// differ by `refDrl`.
std::vector<FrameBuilder> sweep(float low, float high, float refDrl = 100.0f, std::size_t count = 8) {
    std::vector<FrameBuilder> frames;
    for (std::size_t i = 0; i < count; ++i) {
        // Channel 1 is divided by the scale, so the decoder's multiplication brings it back to
        // about `low` or `high`. Channel 2 is constant, which gives a range of 0 as a reference
        // that must stay "best".
        frames.push_back(FrameBuilder::kr28()
                             .ref(1000.0f + refDrl)
                             .drl(1000.0f)
                             .channel(1, (i % 2 == 0 ? low : high) / 0.023842f)
                             .channel(2, 0.0f));
    }
    return frames;
}

TEST_F(KR28Test, QualityWordsStandForTheRangeOfEachChannel) {
    // The words change near ranges of 80, 180 and 280: 79 is "best", 81 "good", 179 "good", 181
    // "acceptable", 279 "acceptable" and 281 "bad". The values keep one unit away from each limit
    // because scaling there and back rounds. 1000 to 1181 shows that the offset does not count. In
    // the last row only the 5s are finite, so the range is 0.
    const struct {
        float low, high;
        const char* word;
    } cases[] = {
        {-5000.0f, 5000.0f, "bad"},       // |max| - |min| would call this "best"
        {-100.0f, 100.0f, "acceptable"},  // a range of 200
        {1000.0f, 1181.0f, "acceptable"}, {-10.0f, 69.0f, "best"},        {-10.0f, 71.0f, "good"},
        {-10.0f, 169.0f, "good"},         {-10.0f, 171.0f, "acceptable"}, {-10.0f, 269.0f, "acceptable"},
        {-10.0f, 271.0f, "bad"},          {QUIET_NAN, QUIET_NAN, "bad"},  // no finite sample
        {QUIET_NAN, 5.0f, "best"},
    };
    for (const auto& c : cases) {
        const auto update = qualityOf(sweep(c.low, c.high));
        EXPECT_EQ(update.value("ch1Quality", ""), c.word) << c.low << ".." << c.high;
        EXPECT_EQ(update.value("ch2Quality", ""), "best");
        EXPECT_EQ(update.value("refQuality", ""), "best");
    }
}

TEST_F(KR28Test, RefAndDrlWordsComeFromTheirMeanDifference) {
    // Ref and DRL are not scaled, so the limits can be hit exactly: 300 already counts as "good"
    // and 600 as "acceptable", while 1000 is still "acceptable" and only more than that is "bad".
    const struct {
        float difference;
        const char* word;
    } cases[] = {{299.0f, "best"}, {300.0f, "good"}, {599.0f, "good"}, {600.0f, "acceptable"},
                 {1000.0f, "acceptable"}, {1000.5f, "bad"}};
    for (const auto& c : cases) {
        const auto update = qualityOf(sweep(0.0f, 1.0f, c.difference));
        EXPECT_EQ(update.value("refQuality", ""), c.word) << c.difference;
        EXPECT_EQ(update.value("drlQuality", ""), c.word) << c.difference;
        // Above 1000 every word is "bad".
        EXPECT_EQ(update.value("ch12Quality", ""), c.difference > 1000.0f ? "bad" : "best");
    }
}

TEST_F(KR28Test, ClippingAndMissingValuesMakeWordsBad) {
    auto frames = sweep(0.0f, 1.0f);
    // A high and a low extreme both count as clipping. With these values the mean of Ref is about
    // 1337 against 1000 for DRL, a difference that alone would rate "good", so the "bad" below has
    // to come from the clipping.
    frames[2].ref(4095.0f);
    frames[3].ref(0.0f);
    frames[4].channel(3, 8388607.0f);
    frames[5].channel(3, -std::numeric_limits<float>::infinity());
    auto update = qualityOf(frames);
    // Ref clipped in 2 of 8 frames is a quarter: everything is bad.
    EXPECT_EQ(update.value("ch1Quality", ""), "bad");
    EXPECT_EQ(update.value("refQuality", ""), "bad");

    // The same two spoiled samples in channel 3, now with a sound Ref: only that channel's word
    // may turn "bad".
    frames = sweep(0.0f, 1.0f);
    frames[4].channel(3, 8388607.0f);
    frames[5].channel(3, -std::numeric_limits<float>::infinity());
    update = qualityOf(frames);
    EXPECT_EQ(update.value("ch3Quality", ""), "bad");
    EXPECT_EQ(update.value("ch1Quality", ""), "best");

    frames = sweep(0.0f, 1.0f);
    frames[6].drl(QUIET_NAN);  // Ref and DRL lists differ in length
    update = qualityOf(frames);
    EXPECT_EQ(update.value("drlQuality", ""), "bad");
    // Channel 5 was never touched; one missing DRL value is enough to turn its word "bad" as well.
    EXPECT_EQ(update.value("ch5Quality", ""), "bad");
}

TEST_F(KR28Test, QualityUpdatesGoOutOncePerSecondOfProcessingAsSortedJson) {
    auto& recorded = testing::RecordedCallbacks::instance();
    recorded.clear();
    // The first frame only starts the timing. An update then needs a full second since the last
    // one, so 1'999'999 gives none and 2'000'000 does. The jump to 9'000'000 yields one update,
    // not one for each second passed.
    const std::pair<TimePoint, std::size_t> steps[] = {
        {0, 0}, {999'999, 0}, {1'000'000, 1}, {1'500'000, 1}, {1'999'999, 1}, {2'000'000, 2}, {9'000'000, 3},
    };
    TimePoint arrival = FRAME_ARRIVAL;
    std::uint8_t counter = 0;
    for (const auto& [time, updates] : steps) {
        clockNow = time;
        decode(frameWithCounter(counter++).build(), arrival += FRAME);
        EXPECT_EQ(recorded.callsNamed("signal_quality_update").size(), updates) << time;
    }
    // The text is compared exactly, so the key order counts: "ch10Quality" precedes "ch1Quality"
    // because '0' sorts before 'Q'.
    EXPECT_EQ(recorded.callsNamed("signal_quality_update")[0].text,
              R"({"ch10Quality":"best","ch11Quality":"best","ch12Quality":"best","ch1Quality":"best",)"
              R"("ch2Quality":"best","ch3Quality":"best","ch4Quality":"best","ch5Quality":"best",)"
              R"("ch6Quality":"best","ch7Quality":"best","ch8Quality":"best","ch9Quality":"best",)"
              R"("drlQuality":"best","refQuality":"best"})");
}

TEST_F(KR28Test, DcFilterIsEachHeadsetsOwnAndLeavesQualityAlone) {
    Connection filtered("connected", "a", "KR28", kr28Options(false, true), std::thread(), "");
    auto input = [](std::uint8_t counter) { return FrameBuilder::kr28().counter(counter).ref(1000.0f).drl(1000.0f); };
    // Each filtered value is alpha * (previous output + input - previous input). A constant input
    // of 1000 therefore decays: about 993.756, then 987.551, then 981.385.
    const double alpha = 0.9937560466090253;
    const auto one = decode(input(0).build(), FRAME_ARRIVAL, &kr28, &filtered);
    EXPECT_EQ(one->ref, static_cast<float>(alpha * 1000.0));
    EXPECT_NEAR(one->ref, 993.756f, 0.001f);
    const auto two = decode(input(1).build(), FRAME_ARRIVAL + FRAME, &kr28, &filtered);
    // Input and previous input cancel out, which leaves alpha times the first output.
    EXPECT_EQ(two->ref, static_cast<float>(alpha * (alpha * 1000.0 + 1000.0 - 1000.0)));

    // A second headset attached now starts its own filter and leaves the first one's running.
    ProtocolKR28 other([] { return TimePoint{0}; });
    Connection otherConnection("connected", "b", "KR28", kr28Options(false, true), std::thread(), "");
    // An equal first result shows that the second headset's filter began empty rather than
    // continuing from the first one's two frames.
    EXPECT_EQ(decode(input(0).build(), FRAME_ARRIVAL, &other, &otherConnection)->ref, one->ref);
    const auto three = decode(input(2).build(), FRAME_ARRIVAL + 2 * FRAME, &kr28, &filtered);
    EXPECT_LT(three->ref, two->ref);
    // The third frame must be alpha cubed times 1000, which holds only if the frame sent to the
    // other headset left this filter's memory alone.
    EXPECT_EQ(three->ref, static_cast<float>(alpha * static_cast<double>(alpha * (alpha * 1000.0))));

    // Channels are filtered after scaling.
    const auto channel = decode(input(0).channel(1, 1000.0f).build(), FRAME_ARRIVAL, &other, &otherConnection);
    // With 0 for the channel's previous input and output, the result is alpha times 23.842, about
    // 23.69.
    EXPECT_EQ(channel->channels[0],
              static_cast<float>(alpha * (0.0 + static_cast<double>(1000.0f * 0.023842f) - 0.0)));

    // Channel 1 spans 100 and Ref and DRL lie 450 apart, so both rate "good" without the filter.
    // The complete updates must be equal with it switched on.
    auto frames = sweep(-50.0f, 50.0f, 450.0f);
    EXPECT_EQ(qualityOf(frames, true), qualityOf(frames, false));
}

TEST_F(KR28Test, CommandRepliesAndConstants) {
    // A reply is recognised by its prefix 09 9A 03, its fourth byte and a length of at least five
    // bytes. The last three cases each break one of these: four bytes only, a wrong second byte,
    // and an unlisted fourth byte. Among the known replies only the battery level writes a log
    // line.
    const struct {
        Bytes bytes;
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {{0x09, 0x9A, 0x03, 0x14, 0}, "BATTERY_LEVEL", {"Detected battery level response"}},
        {{0x09, 0x9A, 0x03, 0x60, 0}, "ENABLE_EEG", {}},
        {{0x09, 0x9A, 0x03, 0x32, 0}, "GET_CLOCK", {}},
        {{0x09, 0x9A, 0x03, 0x31, 0}, "UPDATE_CLOCK", {}},
        {{0x09, 0x9A, 0x03, 0x49, 0}, "GET_EEG_MODE", {}},
        {{0x09, 0x9A, 0x03, 0x79, 0}, "GET_CURRENT_STATE", {}},
        {{0x09, 0x9A, 0x03, 0x41, 0}, "ENABLE_RAW_MODE", {}},
        {{0x09, 0x9A, 0x03, 0x41}, "", {"Unknown command type"}},
        {{0x09, 0xA0, 0x03, 0x41, 0}, "", {"Unknown command type"}},
        {{0x09, 0x9A, 0x03, 0x42, 0}, "", {"Unknown command type"}},
    };
    for (const auto& c : cases) {
        logger.clear();
        EXPECT_EQ(kr28.getCommandType(c.bytes), c.name);
        EXPECT_EQ(logger.messages(), c.lines);
        // The size is 0 for known and unknown replies alike, so the stream parser never cuts a
        // reply out.
        EXPECT_EQ(kr28.getCommandPacketSize(c.bytes), 0);
    }
    EXPECT_EQ(kr28.name(), "ProtocolKR28");
    EXPECT_EQ(kr28.getSamplingRate(), 500.0);
    // 12 EEG channels and 4 metadata fields give the 16 values of a sample. The metadata order has
    // to follow toLSL, whose last value is the recording counter.
    EXPECT_EQ(kr28.getChannelCount(), kr28.getEEGChannelCount() + kr28.getLSLMetadata().size());
    EXPECT_EQ(kr28.getLSLMetadata()[3].label, "csvCumulativeCounter");
}

TEST_F(KR28Test, RowsHeadersAndSamples) {
    Connection withLsl("connected", "kr28-dev", "KR28", kr28Options(false, false, true), std::thread(), "");
    FrameBuilder builder = frameWithCounter(200).ref(QUIET_NAN);
    for (std::size_t n = 1; n <= 12; ++n) {
        builder.channel(n, 100.0f / 0.023842f);
    }
    const auto packet = decode(builder.channel(5, QUIET_NAN).build(), FRAME_ARRIVAL);
    packet->lslCumulativeCounter = 7;
    // The largest 32-bit value separates the forms: the row prints it unsigned, while the keyed
    // data shows -1.
    packet->csvCumulativeCounter = 4'294'967'295u;

    const std::string header = packet->getCSVHeaders(connection);
    EXPECT_EQ(header, "BluetoothTimestamp,EpochTimestamp,CSVCumulativeCounter,HWCounter,Ref,DRL,Ch1RawEEG,Ch2RawEEG,"
                      "Ch3RawEEG,Ch4RawEEG,Ch5RawEEG,Ch6RawEEG,Ch7RawEEG,Ch8RawEEG,Ch9RawEEG,Ch10RawEEG,Ch11RawEEG,"
                      "Ch12RawEEG");
    EXPECT_EQ(packet->getCSVHeaders(withLsl),
              "BluetoothTimestamp,EpochTimestamp,CSVCumulativeCounter,LSLCumulativeCounter,HWCounter,Ref,DRL,Ch1RawEEG,"
              "Ch2RawEEG,Ch3RawEEG,Ch4RawEEG,Ch5RawEEG,Ch6RawEEG,Ch7RawEEG,Ch8RawEEG,Ch9RawEEG,Ch10RawEEG,"
              "Ch11RawEEG,Ch12RawEEG");
    // NaN is written "0.0" in the row, here for Ref and channel 5, while finite whole numbers have
    // no decimals.
    EXPECT_EQ(packet->toCSV(connection), "2023-11-14T22:13:20.123,00:00:00.000,4294967295,200,0.0,1000,100,100,100,"
                                         "100,0.0,100,100,100,100,100,100,100");
    // The first 54 characters end just after the hardware counter, which places the LSL counter,
    // 7, between the recording counter and 200.
    EXPECT_EQ(packet->toCSV(withLsl).substr(0, 54), "2023-11-14T22:13:20.123,00:00:00.000,4294967295,7,200,");

    const std::vector<float> sample = packet->toLSL();
    ASSERT_EQ(sample.size(), 16u);
    // Index 4 is channel 5 and index 12 is Ref, the two values that were sent as NaN.
    EXPECT_EQ(sample[4], 0.0f);
    EXPECT_EQ(sample[12], 0.0f);
    EXPECT_EQ(sample[13], 1000.0f);
    EXPECT_EQ(sample[14], 7.0f);
    // Both sides round to the nearest float, 4294967296, so they compare equal.
    EXPECT_EQ(sample[15], 4294967295.0f);

    const PacketData data = packet->toPacketData();
    // 22 without a packet type; the quality packet below has one more, its packetType.
    EXPECT_EQ(data.size(), 22u);
    EXPECT_EQ(std::get<std::int32_t>(data.at("csvCumulativeCounter")), -1);
    EXPECT_EQ(std::get<std::int32_t>(data.at("counter")), 200);
    EXPECT_EQ(std::get<float>(data.at("ch5RawEEG")), 0.0f);
    EXPECT_EQ(std::get<float>(data.at("ref")), 0.0f);

    ProtocolKR28DataPacket quality;
    quality.packetType = KR28_SENSOR_QUALITY_PACKET;
    // The channel holds a value, so the empty sample must be due to the packet type and not to
    // missing data.
    quality.channels[0] = 5.0f;
    EXPECT_TRUE(quality.toLSL().empty());
    EXPECT_EQ(std::get<std::string>(quality.toPacketData().at("packetType")), "sensorQuality");
    EXPECT_EQ(quality.toPacketData().size(), 23u);
}

TEST(KR28FallbackRow, KeepsTheHeadersColumnCount) {
    // Two counters and 14 reals, which with the time and elapsed columns make the 18 columns of
    // the header.
    EXPECT_EQ(kr28FallbackColumns(false), ",0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0");
    EXPECT_EQ(kr28FallbackColumns(true), ",0,0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0");
}

TEST(KR28Interpolation, PacketsFallOnTheCounterGridWithTruncatedTimes) {
    const struct {
        std::uint8_t from, to;
        TimePoint span;
        std::vector<TimePoint> offsets;
        std::vector<std::uint8_t> counters;
    } cases[] = {
        {10, 13, 6000, {2000, 4000}, {11, 12}},
        {10, 19, 18000, {1999, 3999, 5999, 7999, 10000, 11999, 13999, 15999}, {11, 12, 13, 14, 15, 16, 17, 18}},
        {255, 1, 4000, {2000}, {0}},
        {10, 11, 2000, {}, {}},
        {10, 10, 0, {}, {}},
    };
    for (const auto& c : cases) {
        ProtocolKR28DataPacket first;
        first.counter = c.from;
        first.ref = 0.0f;
        first.featureStatus = 3;
        ProtocolKR28DataPacket next;
        next.counter = c.to;
        next.ref = 3.0f;
        next.lslCumulativeCounter = 100;
        // The made packets lie before the recording's first row, so their unsigned counters wrap
        // below 0.
        next.csvCumulativeCounter = 0;  // the first frame of a recording
        const auto made = first.interpolate(next, FRAME_ARRIVAL, FRAME_ARRIVAL + c.span);
        ASSERT_EQ(made.size(), c.offsets.size()) << int(c.from) << "->" << int(c.to);
        const auto steps = static_cast<std::uint32_t>(made.size() + 1);
        for (std::size_t i = 0; i < made.size(); ++i) {
            const auto& packet = dynamic_cast<const ProtocolKR28DataPacket&>(*made[i]);
            EXPECT_EQ(packet.timestamp - FRAME_ARRIVAL, c.offsets[i]);
            EXPECT_EQ(packet.counter, c.counters[i]);
            EXPECT_EQ(packet.featureStatus, 3);
            // How many steps this packet lies before `next`: for 10 to 13 it is 2 and then 1,
            // which gives LSL counters 98 and 99.
            const auto before = static_cast<std::uint32_t>(steps - i - 1);
            EXPECT_EQ(packet.lslCumulativeCounter, 100u - before);
            EXPECT_EQ(packet.csvCumulativeCounter, 0u - before);
            // The signed keyed data shows the wrapped counter as a negative number, -1 for the
            // packet directly before row 0.
            EXPECT_LT(std::get<std::int32_t>(packet.toPacketData().at("csvCumulativeCounter")), 0);
        }
        if (c.to == 13) {
            EXPECT_EQ(dynamic_cast<const ProtocolKR28DataPacket&>(*made[0]).ref, 1.0f);
            EXPECT_EQ(dynamic_cast<const ProtocolKR28DataPacket&>(*made[1]).ref, 2.0f);
        }
    }
}

std::string dumpedPacketData(const Packet& packet) {
    // Indent -1 gives compact text without spaces, the form writePacketDataJson has to match.
    // Invalid UTF-8 would be replaced rather than raise an exception.
    return toJson(packet.toPacketData()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string writtenPacketData(const Packet& packet) {
    std::string out;
    packet.writePacketDataJson(out);
    return out;
}

TEST(KR28KeyedJson, NamesEveryMemberInKeyOrder) {
    ProtocolKR28DataPacket packet;
    packet.timestamp = FRAME_ARRIVAL;
    // 8456 microseconds must appear as .008, since the part below a millisecond is dropped.
    packet.elapsed = 8456;
    packet.eventId = 1;
    packet.counter = 200;
    packet.featureStatus = 3;
    packet.checksum = 0x1234;
    packet.lslCumulativeCounter = 7;
    packet.csvCumulativeCounter = 4294967295u;
    // The float nearest to 0.1 is printed with double precision, hence 0.10000000149011612 in the
    // expected text. NaN in DRL has to come out as 0.0, as JSON has no NaN.
    packet.ref = 0.1f;
    packet.drl = QUIET_NAN;
    for (std::size_t j = 0; j < packet.channels.size(); ++j) {
        packet.channels[j] = static_cast<float>(j + 1);
    }
    const std::string expected =
        R"({"bluetoothTimestamp":"2023-11-14T22:13:20.123","ch10RawEEG":10.0,"ch11RawEEG":11.0,"ch12RawEEG":12.0,)"
        R"("ch1RawEEG":1.0,"ch2RawEEG":2.0,"ch3RawEEG":3.0,"ch4RawEEG":4.0,"ch5RawEEG":5.0,"ch6RawEEG":6.0,)"
        R"("ch7RawEEG":7.0,"ch8RawEEG":8.0,"ch9RawEEG":9.0,"checksum":4660,"counter":200,"csvCumulativeCounter":-1,)"
        R"("drl":0.0,"epochTimestamp":"00:00:00.008","eventId":1,"featureStatus":3,"lslCumulativeCounter":7,)"
        R"("ref":0.10000000149011612})";
    EXPECT_EQ(dumpedPacketData(packet), expected);
    EXPECT_EQ(writtenPacketData(packet), expected);

    packet.packetType = KR28_SENSOR_QUALITY_PACKET;
    // The optional member sorts between "lslCumulativeCounter" and "ref", so this fragment checks
    // both its place and the commas around it.
    EXPECT_NE(writtenPacketData(packet).find(R"("lslCumulativeCounter":7,"packetType":"sensorQuality","ref":)"),
              std::string::npos);
    EXPECT_EQ(writtenPacketData(packet), dumpedPacketData(packet));
}

TEST(KR28KeyedJson, WrittenTextEqualsTheDumpOfTheKeyedData) {
    // The fixed seed repeats the same packets on each run, so the index printed on a failure
    // identifies the packet.
    std::mt19937 random(28);
    // About 127 years either side of 1970, so times before the epoch are covered too.
    std::uniform_int_distribution<std::int64_t> anyTime(-4'000'000'000'000'000, 4'000'000'000'000'000);
    const auto anyFloat = [&random] {
        // Bit patterns cover NaN, the infinities and the subnormals too.
        return std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    };
    for (int i = 0; i < 20'000; ++i) {
        ProtocolKR28DataPacket packet;
        packet.timestamp = anyTime(random);
        // Up to about 1111 hours of either sign, which exercises negative durations and hours of
        // more than two digits.
        packet.elapsed = anyTime(random) / 1000;
        packet.eventId = static_cast<std::uint8_t>(random());
        packet.counter = static_cast<std::uint8_t>(random());
        packet.featureStatus = static_cast<std::uint8_t>(random());
        packet.checksum = static_cast<std::uint16_t>(random());
        packet.lslCumulativeCounter = static_cast<std::uint32_t>(random());
        packet.csvCumulativeCounter = static_cast<std::uint32_t>(random());
        packet.ref = anyFloat();
        packet.drl = anyFloat();
        for (auto& channel : packet.channels) {
            channel = anyFloat();
        }
        // One packet in three carries the optional member, so both the written and the left-out
        // form are compared.
        if (i % 3 == 0) {
            packet.packetType = KR28_SENSOR_QUALITY_PACKET;
        }
        ASSERT_EQ(writtenPacketData(packet), dumpedPacketData(packet)) << i;
    }
}

}  // namespace
}  // namespace quenza
