/*
 * Checks the simulator's configuration reader and its frame generator. The configuration tests
 * parse JSON directly, then go through the environment variable and a file in a temporary home,
 * where a failure must yield an empty headset list and a logged or printed reason instead of an
 * exception. The frame tests feed generated frames straight into the library's real protocol
 * decoders, once per headset model, so encoder and decoder must agree on layout, checksum and
 * counters. The environment is shared by the whole process, so the tests that set the variable
 * unset it at their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/bluetooth/platform/sim/sim_frames.hpp"
#include "device/connection/connection.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_kr28_data_packet.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/protocol_pexa.hpp"
#include "device/protocols/protocol_tolvar.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::sim {
namespace {

using quenza::testing::RecordingLogger;

TEST(SimConfigTest, ReadsEveryMemberOfTheFormat) {
    // The first headset sets every optional member to a value other than its default, so a member
    // that was ignored would show. The second gives only the address and the model, to show the
    // defaults.
    const Config config = parseConfig(R"({"authorization": "denied", "devices": [
        {"address": "AA:BB:CC:DD:EE:01", "name": "Lab KR28", "model": "KR28", "systemConnected": false,
         "battery": 15, "firmware": "2.0.1", "hosts": 2, "replay": "/tmp/x.bin", "speed": 0, "contact": "none",
         "faults": {"dropFrames": 0.1, "corruptBytes": 0.001, "silentCommands": ["14", "0x1E"],
                    "replyDelayMs": 300, "linkDropAfterMs": 5000}},
        {"address": "AA:BB:CC:DD:EE:02", "model": "Tolvar"},
        {"address": "AA:BB:CC:DD:EE:03", "model": "Pexa", "contact": "poor"}]})");
    EXPECT_EQ(config.authorization, "denied");
    ASSERT_EQ(config.devices.size(), 3u);
    const DeviceConfig& kr28 = config.devices[0];
    EXPECT_EQ(kr28.name, "Lab KR28");
    EXPECT_EQ(kr28.model, Model::KR28);
    EXPECT_FALSE(kr28.systemConnected);
    EXPECT_EQ(kr28.battery, 15);
    EXPECT_EQ(kr28.firmware, "2.0.1");
    EXPECT_EQ(kr28.hosts, 2);
    EXPECT_EQ(kr28.replay, "/tmp/x.bin");
    EXPECT_EQ(kr28.speed, 0.0);
    EXPECT_EQ(kr28.contact, Contact::None);
    EXPECT_EQ(config.devices[2].contact, Contact::Poor);
    EXPECT_DOUBLE_EQ(kr28.faults.dropFrames, 0.1);
    EXPECT_DOUBLE_EQ(kr28.faults.corruptBytes, 0.001);
    // Command codes are read as hexadecimal with or without the prefix: "14" becomes 0x14, which
    // is 20, not 14.
    EXPECT_EQ(kr28.faults.silentCommands, (std::set<std::uint8_t>{0x14, 0x1E}));
    EXPECT_EQ(kr28.faults.replyDelayMs, 300);
    EXPECT_EQ(kr28.faults.linkDropAfterMs, 5000);
    const DeviceConfig& tolvar = config.devices[1];
    // A headset without a name takes the name of its model.
    EXPECT_EQ(tolvar.name, "Tolvar");
    EXPECT_TRUE(tolvar.systemConnected);
    EXPECT_EQ(tolvar.speed, 1.0);
    EXPECT_EQ(tolvar.contact, Contact::Good);
    EXPECT_EQ(tolvar.faults.linkDropAfterMs, 0);
    // Neither entry gives a seed, yet each headset gets its own.
    EXPECT_NE(kr28.seed, tolvar.seed);
}

TEST(SimConfigTest, RefusesBadDescriptionsNamingTheProblem) {
    struct Case {
        const char* json;
        const char* problem;
    };
    // Each problem is only a fragment that the message must contain, so the wording around it may
    // change. Lower-case addresses are refused here, although a lookup in the running simulator
    // accepts them.
    const std::vector<Case> cases{
        {"[]", "top level"},
        {"{", "not JSON"},
        {R"({"devices": {}})", "\"devices\" must be an array"},
        {R"({"devices": [{"model": "KR28"}]})", "missing \"address\""},
        {R"({"devices": [{"address": "aa:bb:cc:dd:ee:ff", "model": "KR28"}]})", "upper-case"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE", "model": "KR28"}]})", "upper-case"},
        {R"({"devices": [{"address": "", "model": "KR28"}]})", "upper-case"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR29"}]})", "\"model\" must be"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR28", "battery": 101}]})", "between"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR28", "speed": "fast"}]})", "number"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR28", "faults": {"dropFrames": 2}}]})",
         "between"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR28", "faults": {"silentCommands": ["zz"]}}]})",
         "hexadecimal"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR28"},
                         {"address": "AA:BB:CC:DD:EE:FF", "model": "Pexa"}]})",
         "listed twice"},
        {R"({"authorization": "maybe", "devices": []})", "\"authorization\" must be"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR28", "contact": "bad"}]})",
         "\"contact\" must be"},
        {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "KR28", "contact": 1}]})", "must be a text"},
    };
    for (const auto& c : cases) {
        try {
            parseConfig(c.json);
            // Records the failure without leaving the loop, so the remaining descriptions are
            // still tried.
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
        }
    }
}

TEST(SimConfigTest, EnvironmentChoosesTheFileOrTheDefaultAndABrokenFileGivesNoHeadsets) {
    quenza::testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
    // The shell that runs the tests may have the variable set, which would hide the built-in
    // headsets.
    unsetenv("QUENZA_SIM_CONFIG");
    const Config builtIn = configFromEnvironment();
    ASSERT_EQ(builtIn.devices.size(), 3u);
    EXPECT_EQ(builtIn.devices[0].model, Model::KR28);
    EXPECT_EQ(builtIn.devices[1].model, Model::Tolvar);
    EXPECT_EQ(builtIn.devices[2].model, Model::Pexa);
    // Every list, stream and file name made from them shows they are not real.
    EXPECT_EQ(builtIn.devices[0].name, "KR28-7101 (simulated)");
    EXPECT_EQ(builtIn.devices[1].name, "Tolvar-7202 (simulated)");
    EXPECT_EQ(builtIn.devices[2].name, "Pexa-7303 (simulated)");

    const std::string path = home.path() + "/sim.json";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is read.
    std::ofstream(path) << R"({"devices": [{"address": "01:02:03:04:05:06", "name": "Bench Pexa", "model": "Pexa"}]})";
    setenv("QUENZA_SIM_CONFIG", path.c_str(), 1);
    // The variable and the file are read anew at each call, which lets one test go through several
    // configurations.
    ASSERT_EQ(configFromEnvironment().devices.size(), 1u);
    EXPECT_EQ(configFromEnvironment().devices[0].name, "Bench Pexa");  // a described headset keeps its name

    // Opening the file again empties it first, so only this description, which lacks a model,
    // remains.
    std::ofstream(path) << R"({"devices": [{"address": "01:02:03:04:05:06"}]})";
    EXPECT_TRUE(configFromEnvironment().devices.empty());
    EXPECT_NE(log.messages().back().find("missing \"model\""), std::string::npos) << log.messages().back();
    // A path that leads to no file also gives an empty list, not the built-in headsets.
    setenv("QUENZA_SIM_CONFIG", (home.path() + "/absent.json").c_str(), 1);
    EXPECT_TRUE(configFromEnvironment().devices.empty());
    unsetenv("QUENZA_SIM_CONFIG");
}

// A file that gives no headsets says why on standard error, naming the file,
// as the backend's line is said: the list alone would only be empty.
TEST(SimConfigTest, AFileThatGivesNoHeadsetsSaysWhyOnStandardError) {
    quenza::testing::TempHome home;
    RecordingLogger::install(LogLevel::INFO);
    const std::string path = home.path() + "/sim.json";
    struct Case {
        const char* contents;  // nullptr: no file at all
        const char* why;
    };
    // The first text has 13 characters, so the parser meets the end of input at column 14. The
    // last case fails before any parsing and carries the system's own reason.
    const Case cases[] = {
        {"{\"devices\": [", "not JSON: [json.exception.parse_error.101] parse error at line 1, column 14: syntax error while parsing value - unexpected end of input"},
        {"headsets", "not JSON: [json.exception.parse_error.101]"},
        {R"({"devices": [{"address": "01:02:03:04:05:06"}]})", "missing \"model\""},
        {nullptr, "cannot read the file (No such file or directory)"},
    };
    for (const auto& c : cases) {
        // Removes the previous case's file, so that the case without contents really finds none.
        // On the first pass there is nothing to remove, and the result is ignored.
        std::remove(path.c_str());
        if (c.contents != nullptr) {
            std::ofstream(path) << c.contents;
        }
        setenv("QUENZA_SIM_CONFIG", path.c_str(), 1);
        // Captures descriptor 2, standard error, from here until finish(), so it must be created
        // before the configuration is read.
        quenza::testing::CapturedStream err(2);
        EXPECT_TRUE(configFromEnvironment().devices.empty());
        const std::string said = err.finish();
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(said.rfind("Simulated headsets: " + path + ": ", 0), 0u) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        EXPECT_TRUE(said.ends_with("; no simulated headsets\n")) << said;
        // Exactly one line break, so the parser's message has not spread the report over several
        // lines.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // A good file follows the failures, to show that the line is printed only when something is
    // wrong.
    std::ofstream(path) << R"({"devices": [{"address": "01:02:03:04:05:06", "model": "Pexa"}]})";
    quenza::testing::CapturedStream err(2);
    EXPECT_EQ(configFromEnvironment().devices.size(), 1u);
    EXPECT_EQ(err.finish(), "");  // a good file is only logged
    unsetenv("QUENZA_SIM_CONFIG");
}

class SimFramesTest : public ::testing::TestWithParam<Model> {
protected:
    quenza::testing::TempHome home;
    RecordingLogger& log = RecordingLogger::install(LogLevel::INFO);
};

// Gives the protocol name from which the matching decoder is made.
std::string protocolFor(Model model) {
    switch (model) {
        case Model::KR28:
            return PROTOCOL_KR28;
        case Model::Tolvar:
            return PROTOCOL_TOLVAR;
        case Model::Pexa:
            return PROTOCOL_PEXA;
    }
    // Reached only by a value that none of the cases names; it keeps the function from ending
    // without a result.
    return PROTOCOL_TOLVAR;
}

// The simulator's own encoders against the real decoders: every generated
// frame passes the checks and carries plausible EEG in order.
TEST_P(SimFramesTest, GeneratedFramesDecodeWithPlausibleValuesInOrder) {
    const Model model = GetParam();
    const auto protocol = makeProtocol(protocolFor(model));
    // The connection gets an empty thread: nothing reads from a device, and the test hands each
    // frame to the decoder itself.
    Connection connection("connected", "AA:BB:CC:DD:EE:FF", "sim", ConnectionOptions{}, std::thread{}, "");
    FrameGenerator generator(model, 7);
    // Two seconds' worth of frames at the model's own rate.
    const std::size_t frames = static_cast<std::size_t>(frameRate(model)) * 2;
    float largest = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const Bytes frame = generator.next();
        ASSERT_EQ(frame.size(), frameLength(model));
        std::shared_ptr<Packet> packet;
        // The same decoder and connection serve the whole run, because the cumulative counter
        // checked below must carry over from frame to frame. The time passed in rises by 2000 with
        // each frame.
        ASSERT_TRUE(protocol->processPacket(frame, packet, connection, 1'000'000 + static_cast<TimePoint>(i) * 2000))
            << "frame " << i;
        if (model == Model::KR28) {
            // Casting to a reference throws if the decoder made another kind of packet, which
            // fails the test.
            const auto& kr28 = dynamic_cast<const ProtocolKR28DataPacket&>(*packet);
            // The counter in the frame is one byte and wraps, while the cumulative one does not:
            // index 300 gives 44 and 300.
            EXPECT_EQ(kr28.counter, static_cast<std::uint8_t>(i));
            EXPECT_EQ(kr28.lslCumulativeCounter, i);
            for (const float value : kr28.channels) {
                largest = std::max(largest, std::fabs(value));
            }
        } else {
            const auto& serial = dynamic_cast<const OffsetFramePacket&>(*packet);
            // The offset starts at 0 and grows by 8 per frame, so a repeated, lost or reordered
            // frame would show at once.
            EXPECT_EQ(serial.timestampOffset, i * 8);
            // The layout tells how many of the packet's channels are EEG; only those are held to
            // the limits below.
            for (std::size_t j = 0; j < serialLayout(model).eegChannels; ++j) {
                largest = std::max(largest, std::fabs(serial.channels[j]));
            }
        }
    }
    // A few tens of microvolts, never flat, never absurd.
    EXPECT_GT(largest, 10.0f);
    EXPECT_LT(largest, 150.0f);
}

TEST_P(SimFramesTest, ADamagedFrameFailsTheChecks) {
    const Model model = GetParam();
    const auto protocol = makeProtocol(protocolFor(model));
    Connection connection("connected", "AA:BB:CC:DD:EE:FF", "sim", ConnectionOptions{}, std::thread{}, "");
    FrameGenerator generator(model, 7);
    Bytes frame = generator.next();
    // Flipping the lowest bit changes the byte by exactly one, up or down. The length stays right,
    // so the frame must be refused for its contents.
    frame[10] ^= 0x01;
    std::shared_ptr<Packet> packet;
    EXPECT_FALSE(protocol->processPacket(frame, packet, connection, 1'000'000));
}

// Runs each test of the suite once per model. The model's name becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Models, SimFramesTest, ::testing::Values(Model::KR28, Model::Tolvar, Model::Pexa),
                         [](const auto& info) { return modelName(info.param); });

}  // namespace
}  // namespace quenza::sim
