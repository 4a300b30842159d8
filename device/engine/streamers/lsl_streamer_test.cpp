#include "device/engine/streamers/lsl_streamer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "device/engine/connection.hpp"
#include "device/engine/lsl/testing/lsl_reader.hpp"
#include "device/engine/streamers/testing/scripted_packet.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/recording_logger.hpp"

namespace quenza {
namespace {

using testing::ChannelEntry;
using testing::LslReader;
using testing::RecordingLogger;

long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

std::string uniqueDeviceId() {
    std::random_device random;
    return "00:11:22:" + std::to_string(random()) + ":" + std::to_string(random());
}

ConnectionOptions streamOptions(std::string name, SessionType session = SessionType::Standard) {
    ConnectionOptions options;
    options.enableLsl = true;
    options.lslStreamName = std::move(name);
    options.sessionType = session;
    return options;
}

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

const LslLibrary& loadedLibrary() {
    const LslLibrary& library = LslLibrary::instance();
    if (!library.available()) {
        throw std::runtime_error("liblsl is required for this test: " + library.error());
    }
    return library;
}

TEST(LslLibrary, AMissingLibraryMakesStreamCreationFailWithAClearReason) {
    auto& logger = RecordingLogger::install();
    const LslLibrary missing("/nonexistent/liblsl.so");
    EXPECT_FALSE(missing.available());
    EXPECT_EQ(missing.error().rfind("liblsl could not be loaded from /nonexistent/liblsl.so: ", 0), 0u)
        << missing.error();
    EXPECT_EQ(count(logger.messages(), missing.error()), 1);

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
    testing::useLoopbackOnlyLsl(home);
    RecordingLogger::install();
    const LslLibrary& library = loadedLibrary();
    const LslReader reader(library);
    const std::vector<ChannelEntry> focusOnly{{"Focus", "unitless", "MISC"}};
    struct Case {
        const char* protocol;
        SessionType session;
        std::string streamName;
        std::string expectedName;
        std::size_t channelCount;
        double rate;
    };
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
        if (c.channelCount != 0) {
            EXPECT_EQ(channels.size(), c.channelCount);
        }
        EXPECT_EQ(reader.channels(info.get()), channels);
        EXPECT_EQ(reader.manufacturer(info.get()), "VeltranaStream");
    }
}

// An inlet on the same loaded liblsl, resolved by the stream's source id.
class Inlet {
public:
    Inlet(const LslReader& reader, const LslLibrary& library, const std::string& sourceId)
        : reader_(reader), library_(library) {
        lsl_streaminfo found = nullptr;
        if (reader.resolve_byprop(&found, 1, "source_id", sourceId.c_str(), 1, 10.0) != 1) {
            throw std::runtime_error("stream not resolved on loopback");
        }
        inlet_ = reader.create_inlet(found, 360, 0, 1);
        library.destroy_streaminfo(found);
        std::int32_t error = 0;
        info_ = reader.get_fullinfo(inlet_, 10.0, &error);
        reader.open_stream(inlet_, 10.0, &error);
        if (info_ == nullptr || error != lsl_no_error) {
            throw std::runtime_error("inlet did not open");
        }
    }
    ~Inlet() {
        library_.destroy_streaminfo(info_);
        reader_.destroy_inlet(inlet_);
    }

    lsl_streaminfo info() const { return info_; }
    // The next sample, or an empty one when none came within `timeout`.
    std::vector<float> pull(std::size_t channels, double timeout = 10.0) const {
        std::vector<float> sample(channels);
        std::int32_t error = 0;
        const double stamp =
            reader_.pull_sample_f(inlet_, sample.data(), static_cast<std::int32_t>(channels), timeout, &error);
        return stamp == 0.0 || error != lsl_no_error ? std::vector<float>{} : sample;
    }

private:
    const LslReader& reader_;
    const LslLibrary& library_;
    lsl_inlet inlet_ = nullptr;
    lsl_streaminfo info_ = nullptr;
};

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
    ASSERT_EQ(streamer.channelCount(), 19u);

    const Inlet inlet(reader, library, deviceId);
    EXPECT_STREQ(reader.get_name(inlet.info()), "QuenzaLoopback");
    EXPECT_STREQ(reader.get_type(inlet.info()), "EEG");
    EXPECT_EQ(library.get_channel_count(inlet.info()), 19);
    EXPECT_EQ(reader.get_nominal_srate(inlet.info()), 125.0);
    EXPECT_EQ(reader.channels(inlet.info()), expectedChannels(*protocol));

    // The data connection may still be settling after open: send a marker
    // until one arrives; everything pushed after that arrives in order.
    const auto marker = numberedSample(19, -1000.0f);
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
    streamer.handlePacket(nullptr);
    std::vector<std::vector<float>> received;
    while (received.size() < expected.size()) {
        auto sample = inlet.pull(19);
        ASSERT_FALSE(sample.empty()) << "after " << received.size() << " samples";
        if (sample != marker) {
            received.push_back(std::move(sample));
        }
    }
    EXPECT_EQ(received, expected);

    // Two wrong lengths, one line.
    const auto lines = logger.messages();
    const std::string hint =
        "LSLStreamer: push_sample failed — the sample has 3 values but the stream has 19 channels. Check that "
        "P2_CHANNELS count in device_api matches toLSL() vector size.";
    EXPECT_EQ(count(lines, hint), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("LSLStreamer: ", 0) == 0; }),
              1);
}

}  // namespace
}  // namespace quenza
