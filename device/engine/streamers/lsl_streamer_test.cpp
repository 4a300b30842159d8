/*
 * Reads back through an inlet in the same process what the streamer sends out. The description
 * tests compare the name, type, rate and channel list that makeStreamInfo builds for a protocol
 * and session. The sample tests push scripted packets and check which of them arrive, in what
 * order and with what stamps. They first push a marker sample until one arrives, so later reads
 * have to skip markers still queued. The burst tests share a fixture whose virtual methods let a
 * subclass swap the outlet's library or the time a burst's samples may be kept.
 */
#include "device/engine/streamers/lsl_streamer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "device/connection/connection.hpp"
#include "device/engine/lsl/testing/lsl_inlet.hpp"
#include "device/engine/lsl/testing/lsl_reader.hpp"
#include "device/engine/streamers/testing/scripted_packet.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/recording_logger.hpp"

namespace quenza {
namespace {

using testing::ChannelEntry;
using testing::Inlet;
using testing::LslReader;
using testing::RecordingLogger;

// Matches whole lines only, so a line that merely contains the text is not counted.
long occurrences(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// The id becomes the stream's source id and is also what the inlet is given, so a fresh one for
// each test keeps an inlet from picking up another test's or process's stream.
std::string uniqueDeviceId() {
    std::random_device random;
    return "00:11:22:" + std::to_string(random()) + ":" + std::to_string(random());
}

// An empty name is a case of its own: the stream is then expected to be called "VeltranaStream".
ConnectionOptions streamOptions(std::string name, SessionType session = SessionType::Standard) {
    ConnectionOptions options;
    options.enableLsl = true;
    options.lslStreamName = std::move(name);
    options.sessionType = session;
    return options;
}

// Order is part of the expectation, since the lists are compared as vectors: the EEG channels
// numbered from 1, then the protocol's metadata fields in their own order. For Tolvar the two
// parts together come to 19.
std::vector<ChannelEntry> expectedChannels(const VeltranaProtocol& protocol) {
    std::vector<ChannelEntry> channels;
    for (std::size_t i = 1; i <= protocol.getEEGChannelCount(); ++i) {
        channels.push_back({"eeg" + std::to_string(i), "microvolts", "EEG"});
    }
    for (const auto& field : protocol.getLSLMetadata()) {
        channels.push_back({field.label, field.unit, field.type});
    }
    return channels;
}

// Throws instead of skipping, so a machine without liblsl gives a failed test that carries the
// loader's reason.
const LslLibrary& loadedLibrary() {
    const LslLibrary& library = LslLibrary::instance();
    if (!library.available()) {
        throw std::runtime_error("liblsl is required for this test: " + library.error());
    }
    return library;
}

TEST(LslLibrary, AMissingLibraryMakesStreamCreationFailWithAClearReason) {
    auto& logger = RecordingLogger::install();
    // A separate object with a bad path, so the shared instance used by the other tests is not
    // affected.
    const LslLibrary missing("/nonexistent/liblsl.so");
    EXPECT_FALSE(missing.available());
    // rfind from position 0 is a "starts with" check. What follows the prefix is the loader's own
    // text, which differs between platforms.
    EXPECT_EQ(missing.error().rfind("liblsl could not be loaded from /nonexistent/liblsl.so: ", 0), 0u)
        << missing.error();
    // The reason is in the log once before any stream has been asked for.
    EXPECT_EQ(occurrences(logger.messages(), missing.error()), 1);

    Connection connection("connecting", "dev", "Tolvar", streamOptions(""), std::thread(), "");
    const auto protocol = makeProtocol(PROTOCOL_TOLVAR);
    try {
        makeStreamInfo(connection, *protocol, missing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Lab Streaming Layer output is unavailable: " + missing.error());
    }
}

TEST(LSLStreamer, StreamDescriptionPerProtocolAndSession) {
    testing::TempHome home;
    // The loopback setup is given the temporary home, so the home is made first, and both steps
    // come before this test touches the library.
    testing::useLoopbackOnlyLsl(home);
    RecordingLogger::install();
    const LslLibrary& library = loadedLibrary();
    const LslReader reader(library);
    // A metrics session is expected to publish this one channel whatever the protocol.
    const std::vector<ChannelEntry> focusOnly{{"Focus", "unitless", "MISC"}};
    // A channelCount of 0 means that no fixed number is checked for that case.
    struct Case {
        const char* protocol;
        SessionType session;
        std::string streamName;
        std::string expectedName;
        std::size_t channelCount;
        double rate;
    };
    // KR28 appears in both sessions to show that the session decides the rate: 500 in a standard
    // one, 1 in a metrics one. Tolvar goes from 125 to 1 in the same way.
    for (const Case& c : {Case{PROTOCOL_TOLVAR, SessionType::Standard, "", "VeltranaStream", 19, 125.0},
                          Case{PROTOCOL_PEXA, SessionType::Standard, "Lab A", "Lab A", 22, 125.0},
                          Case{PROTOCOL_KR28, SessionType::Standard, "KR", "KR", 0, 500.0},
                          Case{PROTOCOL_KR28, SessionType::Metrics, "", "VeltranaStream", 1, 1.0},
                          Case{PROTOCOL_TOLVAR, SessionType::Metrics, "", "VeltranaStream", 1, 1.0}}) {
        SCOPED_TRACE(std::string(c.protocol) + (c.session == SessionType::Metrics ? " metrics" : " standard"));
        Connection connection("connecting", "AA:BB", "name", streamOptions(c.streamName, c.session), std::thread(), "");
        const auto protocol = makeProtocol(c.protocol);
        const LslStreamInfo info = makeStreamInfo(connection, *protocol);
        const auto channels = c.session == SessionType::Metrics ? focusOnly : expectedChannels(*protocol);
        EXPECT_EQ(reader.get_name(info.get()), c.expectedName);
        EXPECT_STREQ(reader.get_type(info.get()), "EEG");
        EXPECT_STREQ(reader.get_source_id(info.get()), "AA:BB");
        EXPECT_EQ(reader.get_channel_format(info.get()), cft_float32);
        EXPECT_EQ(reader.get_nominal_srate(info.get()), c.rate);
        EXPECT_EQ(static_cast<std::size_t>(library.get_channel_count(info.get())), channels.size());
        // expectedChannels is computed from the same protocol object as the stream, so a wrong
        // count in the protocol would agree with itself. The literal numbers, 19 and 22, catch
        // that.
        if (c.channelCount != 0) {
            EXPECT_EQ(channels.size(), c.channelCount);
        }
        EXPECT_EQ(reader.channels(info.get()), channels);
        EXPECT_EQ(reader.manufacturer(info.get()), "VeltranaStream");
    }
}

// The first value identifies the sample, and steps of 0.5 are exact in a float at the sizes used
// here, so received samples can be compared with ==. For example, 3 channels from base 2 give 2,
// 2.5 and 3.
std::vector<float> numberedSample(std::size_t channels, float base) {
    std::vector<float> sample(channels);
    for (std::size_t i = 0; i < channels; ++i) {
        sample[i] = base + static_cast<float>(i) * 0.5f;
    }
    return sample;
}

TEST(LSLStreamer, AnInletReadsTheDescriptionAndTheSamplesOfLiveStatuses) {
    testing::TempHome home;
    testing::useLoopbackOnlyLsl(home);
    auto& logger = RecordingLogger::install();
    const LslLibrary& library = loadedLibrary();
    const LslReader reader(library);
    const std::string deviceId = uniqueDeviceId();
    Connection connection("connected", deviceId, "Tolvar", streamOptions("QuenzaLoopback"), std::thread(), "");
    const auto protocol = makeProtocol(PROTOCOL_TOLVAR);
    LSLStreamer streamer(makeStreamInfo(connection, *protocol), connection);
    // Fatal, because every sample below is built for 19 channels.
    ASSERT_EQ(streamer.channelCount(), 19u);

    // Opened after the streamer, whose outlet has to exist for the inlet to find it.
    const Inlet inlet(reader, library, deviceId);
    EXPECT_STREQ(reader.get_name(inlet.info()), "QuenzaLoopback");
    EXPECT_STREQ(reader.get_type(inlet.info()), "EEG");
    EXPECT_EQ(library.get_channel_count(inlet.info()), 19);
    EXPECT_EQ(reader.get_nominal_srate(inlet.info()), 125.0);
    EXPECT_EQ(reader.channels(inlet.info()), expectedChannels(*protocol));

    // The data connection may still be settling after open: send a marker
    // until one arrives; everything pushed after that arrives in order.
    const auto marker = numberedSample(19, -1000.0f);
    // At most 200 tries with a wait of up to 0.05 seconds each, so a stream that never connects
    // fails after roughly 10 seconds instead of hanging.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 200) << "no sample reached the inlet";
        streamer.handlePacket(testing::samplePacket(marker));
        if (inlet.pull(19, 0.05) == marker) {
            break;
        }
    }

    struct Step {
        const char* status;
        std::vector<float> sample;
        bool delivered;
    };
    // A sample is delivered only when the status is live and its length is exactly 19.
    // "connected", "recording" and "stopped" are live, while "connecting", "failed" and
    // "disconnected" are not. The lengths 3, 20 and 0 are each tried while connected, so only the
    // length can be what stops them. The last step shows that delivery resumes after a disconnect.
    const std::vector<Step> steps{
        {"connecting", numberedSample(19, 1), false}, {"connected", numberedSample(3, 2), false},
        {"connected", numberedSample(20, 3), false},  {"connected", numberedSample(19, 4), true},
        {"connected", {}, false},                     {"recording", numberedSample(19, 5), true},
        {"stopped", numberedSample(19, 6), true},     {"failed", numberedSample(19, 7), false},
        {"disconnected", numberedSample(19, 8), false}, {"connected", numberedSample(19, 9), true}};
    std::vector<std::vector<float>> expected;
    for (const auto& step : steps) {
        connection.setStatus(step.status);
        streamer.handlePacket(testing::samplePacket(step.sample));
        if (step.delivered) {
            expected.push_back(step.sample);
        }
    }
    // A null packet must be ignored without a crash.
    streamer.handlePacket(nullptr);
    std::vector<std::vector<float>> received;
    while (received.size() < expected.size()) {
        auto sample = inlet.pull(19);
        ASSERT_FALSE(sample.empty()) << "after " << received.size() << " samples";
        // Several markers may have been pushed before the first one came through, and the late
        // ones are still in the queue.
        if (sample != marker) {
            received.push_back(std::move(sample));
        }
    }
    // The last delivered sample, base 9, was pushed after all the refused ones. Had a refused one
    // been sent, it would have arrived before it and broken this comparison.
    EXPECT_EQ(received, expected);

    // Two wrong lengths, one line.
    const auto lines = logger.messages();
    const std::string hint =
        "LSLStreamer: push_sample failed — the sample has 3 values but the stream has 19 channels. Check that "
        "P2_CHANNELS count in device_api matches toLSL() vector size.";
    EXPECT_EQ(occurrences(lines, hint), 1);
    // Counts by prefix as well, so that the sample of 20 values cannot slip in a second line with
    // other numbers. The empty sample adds no line either.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("LSLStreamer: ", 0) == 0; }),
              1);
}

// One Tolvar stream (19 channels) read by an inlet in this process, with the
// connection settled: a marker sample pushed until one arrives.
class LslBurstTest : public ::testing::Test {
protected:
    static constexpr std::size_t CHANNELS = 19;

    // The order is fixed: the loopback setup before the library is used, the connection before the
    // streamer that refers to it, the streamer before the inlet that looks for its stream. The
    // marker loop comes last, so each test starts with a link known to carry samples.
    void SetUp() override {
        testing::useLoopbackOnlyLsl(home);
        library = &loadedLibrary();
        reader.emplace(*library);
        connection = std::make_unique<Connection>("connected", deviceId, "Tolvar", streamOptions("QuenzaBursts"),
                                                  std::thread(), "");
        // The virtual calls reach a subclass's overrides because SetUp runs after construction; in
        // the fixture's constructor they would not.
        streamer = std::make_unique<LSLStreamer>(
            makeStreamInfo(*connection, *makeProtocol(PROTOCOL_TOLVAR), outletLibrary()), *connection,
            maxKeptSeconds());
        inlet.emplace(*reader, *library, deviceId);
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 200) << "no sample reached the inlet";
            streamer->handlePacket(testing::samplePacket(marker));
            if (inlet->pull(CHANNELS, 0.05) == marker) {
                break;
            }
        }
    }
    // The reader goes before the stream it reads, and the streamer before the connection it was
    // given. A test may already have destroyed the streamer, in which case the reset does nothing.
    void TearDown() override {
        inlet.reset();
        streamer.reset();
    }
    // The library behind the outlet only. The inlet keeps using the real one even when a subclass
    // returns another.
    virtual const LslLibrary& outletLibrary() { return *library; }
    // Long, so that what a test keeps is never pushed early because the
    // machine paused it; the cap's own test has the real one.
    virtual double maxKeptSeconds() const { return 30.0; }

    // The next sample other than a marker within `timeout`; empty when none.
    Inlet::Stamped next(double timeout = 10.0) {
        // Each marker skipped starts the wait again, so the whole call can last longer than
        // `timeout`. A timeout gives an empty sample, which differs from the marker and ends the
        // loop.
        for (;;) {
            auto got = inlet->pullStamped(CHANNELS, timeout);
            if (got.sample != marker) {
                return got;
            }
        }
    }
    // The next `count` samples, each within `timeout`; fewer when they stop.
    std::vector<std::vector<float>> received(std::size_t count, double timeout = 10.0) {
        std::vector<std::vector<float>> samples;
        while (samples.size() < count) {
            auto got = next(timeout);
            // Stopping short lets the caller's comparison show what did arrive.
            if (got.sample.empty()) {
                break;
            }
            samples.push_back(std::move(got.sample));
        }
        return samples;
    }
    // Bases rise by 1, so numbered(2, 3) gives the samples that start with 2, 3 and 4.
    static std::vector<std::vector<float>> numbered(float from, std::size_t count) {
        std::vector<std::vector<float>> samples;
        for (std::size_t i = 0; i < count; ++i) {
            samples.push_back(numberedSample(CHANNELS, from + static_cast<float>(i)));
        }
        return samples;
    }

    // Members are destroyed in reverse order, so the home declared first outlives the library
    // users below it.
    testing::TempHome home;
    RecordingLogger& logger = RecordingLogger::install();
    const LslLibrary* library = nullptr;
    std::optional<LslReader> reader;
    const std::string deviceId = uniqueDeviceId();
    std::unique_ptr<Connection> connection;
    std::unique_ptr<LSLStreamer> streamer;
    std::optional<Inlet> inlet;
    // Its base lies far below that of every numbered sample in these tests, so skipping markers
    // cannot hide a real one.
    const std::vector<float> marker = numberedSample(CHANNELS, -1000.0f);
};

// The earlier fault: samples kept until a later packet or a timer were never
// sent when the stream went silent. Here nothing follows the burst's end.
TEST_F(LslBurstTest, EverySampleOfABurstArrivesInOrderWithItsOwnStampAndSilenceAfterwardsLosesNone) {
    const auto samples = numbered(1, 10);
    std::vector<std::pair<double, double>> stampedWithin;
    for (const auto& sample : samples) {
        // The clock is read on both sides of the call, which gives a window the sample's own stamp
        // must fall in. A stamp taken for all samples at endBurst would lie after every window.
        const double before = library->local_clock();
        streamer->handleBurstPacket(testing::samplePacket(sample));
        stampedWithin.emplace_back(before, library->local_clock());
        // Keeps the windows apart, so that the strict increase checked below can be expected.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    streamer->endBurst();

    double previous = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto got = next(5.0);
        ASSERT_EQ(got.sample, samples[i]) << "sample " << i;
        EXPECT_GE(got.stamp, stampedWithin[i].first) << "sample " << i;
        EXPECT_LE(got.stamp, stampedWithin[i].second) << "sample " << i;
        EXPECT_GT(got.stamp, previous) << "sample " << i;
        previous = got.stamp;
    }
    EXPECT_TRUE(next(0.2).sample.empty());
}

TEST_F(LslBurstTest, ABurstsSamplesAreKeptUntilItsEndOrAFlush) {
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 1)));
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 2)));
    // The short wait is far below the fixture's limit of 30 seconds, so only a push made too early
    // could deliver something here.
    EXPECT_TRUE(next(0.02).sample.empty()) << "pushed before the burst ended";
    // A recording's stop flushes in the middle of a burst.
    streamer->flush();
    EXPECT_EQ(received(2, 5.0), numbered(1, 2));
    // Nothing is kept any more, so neither a second flush nor the burst's end may send the two
    // samples again.
    streamer->flush();
    streamer->endBurst();
    EXPECT_TRUE(next(0.1).sample.empty()) << "pushed twice";
}

TEST_F(LslBurstTest, PacketsOutsideABurstArePushedAtOnceAfterWhatABurstKeeps) {
    streamer->handlePacket(testing::samplePacket(numberedSample(CHANNELS, 1)));
    EXPECT_EQ(received(1, 5.0), numbered(1, 1));

    // The Bluetooth Low Energy queue's packet during a burst: the kept
    // samples go first, so the stamps stay in order.
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 2)));
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 3)));
    // Joined at once: the packet comes from another thread, but its place after samples 2 and 3 is
    // certain.
    std::thread other([&] { streamer->handlePacket(testing::samplePacket(numberedSample(CHANNELS, 4))); });
    other.join();
    // All three arrive before endBurst is called, so it was the packet from outside that pushed
    // the kept ones.
    EXPECT_EQ(received(3, 5.0), numbered(2, 3));
    streamer->endBurst();
    EXPECT_TRUE(next(0.1).sample.empty());
}

class LslCapTest : public LslBurstTest {
protected:
    double maxKeptSeconds() const override { return LSLStreamer::MAX_KEPT_SECONDS; }
};

TEST_F(LslCapTest, ABurstThatNeverEndsIsPushedOnceItsSamplesSpanTheCap) {
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 1)));
    // Sleeps 20% past the cap, so that the second sample's distance from the first is surely over
    // it.
    std::this_thread::sleep_for(std::chrono::duration<double>(LSLStreamer::MAX_KEPT_SECONDS * 1.2));
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 2)));
    EXPECT_EQ(received(2, 5.0), numbered(1, 2));
    // Keeping starts afresh after a capped push: sample 3 alone spans no time and must wait for
    // the burst's end.
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 3)));
    EXPECT_TRUE(next(0.02).sample.empty());
    streamer->endBurst();
    EXPECT_EQ(received(1, 5.0), numbered(3, 1));
}

// Its outlet's pushes and close noted, the close after a pause.
class WatchedLslBurstTest : public LslBurstTest {
protected:
    const LslLibrary& outletLibrary() override {
        testing::WatchedLsl::instance().setChannels(CHANNELS);
        return testing::WatchedLsl::instance().library();
    }
};

TEST_F(WatchedLslBurstTest, TheStreamersEndPushesWhatABurstKeepsBeforeTheOutletCloses) {
    auto& watched = testing::WatchedLsl::instance();
    // Drops the marker pushes noted during SetUp, so the events start with this test's own.
    watched.clear();
    // Holding the close keeps the stream open long enough for the inlet to read the last samples.
    watched.holdCloses();
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 1)));
    streamer->handleBurstPacket(testing::samplePacket(numberedSample(CHANNELS, 2)));
    // Runs on its own thread because the streamer's destructor stays in the held close until
    // releaseCloses.
    std::thread ending([&] { streamer.reset(); });
    // Both samples must go out as one chunk, and before the close. The check is not fatal:
    // returning here would destroy a thread that is still joinable, which ends the process.
    EXPECT_TRUE(watched.waitForEvents({"chunk 2", "close"})) << ::testing::PrintToString(watched.events());
    EXPECT_EQ(received(2, 5.0), numbered(1, 2));
    // Has to come before the join, which would otherwise wait for the held close.
    watched.releaseCloses();
    ending.join();
}

// A burst's samples, a wrong length among them, and packets of other threads
// meanwhile: every good sample arrives once, stamps in order, one log line.
TEST_F(LslBurstTest, BurstsAndPacketsFromAnotherThreadAtOnceKeepEverySampleAndTheStampOrder) {
    // The bursts number their samples 0 to 249 and the other thread 10000 to 10099, so the first
    // value tells which thread a sample came from.
    constexpr int BURSTS = 50;
    constexpr int PER_BURST = 5;
    constexpr int OTHERS = 100;
    std::thread bursts([&] {
        for (int burst = 0; burst < BURSTS; ++burst) {
            for (int i = 0; i < PER_BURST; ++i) {
                streamer->handleBurstPacket(
                    testing::samplePacket(numberedSample(CHANNELS, static_cast<float>(burst * PER_BURST + i))));
            }
            // Sent in each of the 50 bursts, yet only one log line is expected at the end.
            streamer->handleBurstPacket(testing::samplePacket(numberedSample(3, 0)));
            streamer->endBurst();
        }
    });
    std::thread others([&] {
        for (int i = 0; i < OTHERS; ++i) {
            streamer->handlePacket(testing::samplePacket(numberedSample(CHANNELS, 10000.0f + static_cast<float>(i))));
            // Every tenth packet also flushes, which can fall in the middle of the other thread's
            // burst.
            if (i % 10 == 0) {
                streamer->flush();
            }
        }
    });
    bursts.join();
    others.join();
    std::size_t count = 0;
    // Both start one below their thread's first value, so the first sample passes the same check
    // as the rest.
    float lastBurst = -1;
    float lastOther = 9999;
    double previous = 0.0;
    while (count < BURSTS * PER_BURST + OTHERS) {
        const auto got = next(5.0);
        ASSERT_FALSE(got.sample.empty()) << "after " << count << " samples";
        // Equal stamps are accepted here; only a step backwards fails.
        EXPECT_GE(got.stamp, previous);
        previous = got.stamp;
        // Each thread's samples must follow one another without gap, repeat or swap, while the mix
        // of the two threads is left free. A lost sample 7, say, shows up as 8 after 6.
        float& last = got.sample[0] >= 10000.0f ? lastOther : lastBurst;
        EXPECT_EQ(got.sample[0], last + 1);
        last = got.sample[0];
        ++count;
    }
    EXPECT_TRUE(next(0.1).sample.empty());
    const auto lines = logger.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("LSLStreamer: ", 0) == 0; }),
              1);
}

}  // namespace
}  // namespace quenza
