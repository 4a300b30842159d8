// The whole library through its entry points over simulated headsets: attach,
// batches, recording files, detach; replayed known frames; packet loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <thread>

#include "device/bluetooth/platform/sim/sim_frames.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/protocols/testing/frame_builder.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::CsvFile;
using testing::elapsedMs;
using testing::FrameBuilder;
using testing::SimulatedLibrary;
using testing::waitUntil;

// Doubles as the simulated headset's address and the device id of each call below, so the two
// sides cannot drift apart.
constexpr const char* ADDRESS = "AA:BB:CC:DD:EE:01";
// Elapsed time of a packet decoded outside a recording. The first recorded row also reads zero, so
// this text alone does not mark where a recording begins.
constexpr const char* ZERO_ELAPSED = "00:00:00.000";

// What the tests expect of one model. Columns are counted from zero in a CSV row, where 0 and 1
// hold the two times, so the model's own values start at 2.
struct ModelCase {
    const char* name;
    sim::Model model;
    const char* protocol;
    std::size_t columns;         // with the Interpolated column
    std::size_t identityColumn;  // a column that tells consecutive packets apart
    const char* identityKey;     // the same value in the packet data
    // How long LiveStream leaves the recording running, in milliseconds; more than ten rows must
    // come of it.
    int recordMs;
};

// The column counts follow from the rows the replays build. KR28 has 2 times, 4 leading values, 12
// channels and Interpolated, which makes 19; Tolvar has 2 + 4 + 6 channels + 6 motion + 3 extras +
// checksum + Interpolated = 23; Pexa has 2 + 4 + 12 + 6 + 1 + 1 = 26. EarlyRecording picks entries
// by index, so their order matters.
const ModelCase MODELS[] = {
    {"KR28", sim::Model::KR28, "ProtocolKR28", 19, 3, "counter", 10000},
    {"Tolvar", sim::Model::Tolvar, "ProtocolTolvar", 23, 2, "timestampOffset", 1500},
    {"Pexa", sim::Model::Pexa, "ProtocolPEXA", 26, 2, "timestampOffset", 1500},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ModelCase& model, std::ostream* out) { *out << model.name; }

// Becomes the suffix of the test's name, so the names in MODELS must be unique and made of letters
// and digits.
std::string caseName(const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; }

// `more` is spliced in before the closing brace and so must bring its own leading comma, as in
// {"protocol":"ProtocolKR28","enableInterpolation":false}.
std::string options(const ModelCase& model, const std::string& more = "") {
    return std::string(R"({"protocol":")") + model.protocol + "\"" + more + "}";
}

sim::DeviceConfig simulated(sim::Model model) {
    sim::DeviceConfig device = testing::simDevice(model, ADDRESS);
    device.name = sim::modelName(model) + " e2e";
    return device;
}

// One key format for both sides of a comparison, a CSV row and a delivered packet. The value alone
// would not do: a one-byte counter comes round again after 256 packets, so the times are part of
// the key.
std::string identity(const std::string& bluetoothTimestamp, const std::string& elapsed, const std::string& value) {
    return bluetoothTimestamp + "|" + elapsed + "|" + value;
}

// The number is rendered as a plain decimal integer to match the CSV's text. The packet must
// contain both times and `key`, because operator[] on a const JSON object does not tolerate a
// missing key.
std::string packetIdentity(const nlohmann::json& packet, const char* key) {
    return identity(packet["bluetoothTimestamp"], packet["epochTimestamp"], std::to_string(packet[key].get<long>()));
}

// What a default-configured output stream writes for the float; the library
// renders its rows with code of its own.
std::string streamText(float value) {
    // The default is six significant digits, so 10.125f - 1 / 7.0f comes out as "9.98214".
    std::ostringstream out;
    out << value;
    return out.str();
}

// Empty when the folder holds no file or more than one, so a caller's check for an empty path also
// catches a second recording file.
std::string onlyFile(const std::string& folder) {
    const auto files = testing::filesIn(folder);
    return files.size() == 1 ? files[0] : std::string();
}

// Here the frames are not known in advance, so the test checks the form of the rows and then holds
// them against the packets delivered in batches.
class LiveStream : public ::testing::TestWithParam<ModelCase> {};

TEST_P(LiveStream, AttachBatchesRecordStopAndDetach) {
    const ModelCase& model = GetParam();
    SimulatedLibrary library({simulated(model.model)});
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(ADDRESS, options(model)));
    // Waiting for a first batch means that some packets were decoded before the recording starts,
    // which gives the check of the packets ahead of the run something to look at.
    ASSERT_TRUE(waitUntil([] { return !ApiSession::packets(ADDRESS).empty(); }));

    const std::string folder = library.home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, ADDRESS, folder.c_str(), (std::string("live ") + model.name).c_str()));
    EXPECT_EQ(library.session->status(ADDRESS), "recording");
    std::this_thread::sleep_for(std::chrono::milliseconds(model.recordMs));
    ASSERT_TRUE(device_api_stop_recording(handle, ADDRESS));
    EXPECT_EQ(library.session->status(ADDRESS), "connected");
    // The callbacks are read after the detach, because the comparison below needs each recorded
    // packet to have been delivered in a batch by then.
    ASSERT_TRUE(device_api_disconnect(handle, ADDRESS));
    EXPECT_EQ(library.session->status(ADDRESS), "disconnected");

    const auto notes = ApiSession::notifications();
    const auto started = std::find(notes.begin(), notes.end(), "Started recording");
    const auto stopped = std::find(notes.begin(), notes.end(), "Stopped recording");
    const auto detached = std::find(notes.begin(), notes.end(), "Device was disconnected successfully");
    // A note that is missing leaves its iterator at the end. With strict order between the three
    // and the last one short of the end, all three must have been found.
    EXPECT_TRUE(started < stopped && stopped < detached && detached != notes.end());

    // Batches: non-empty JSON arrays of at most 500 packets.
    for (const auto& call : testing::RecordedCallbacks::instance().callsNamed("device_data")) {
        const auto batch = nlohmann::json::parse(call.text);
        ASSERT_TRUE(batch.is_array());
        EXPECT_FALSE(batch.empty());
        EXPECT_LE(batch.size(), 500u);
    }

    const std::string path = onlyFile(folder);
    ASSERT_FALSE(path.empty());
    // The space in the session name turns into an underscore in the file name: "live KR28" gives
    // "live_KR28_" and a suffix that is not checked. Searching backwards from position 0 matches
    // only at the start of the path.
    EXPECT_EQ(path.rfind(folder + "/live_" + model.name + "_", 0), 0u) << path;
    const CsvFile csv = testing::readCsv(path);
    ASSERT_EQ(csv.header.size(), model.columns);
    EXPECT_EQ(csv.header[0], "BluetoothTimestamp");
    EXPECT_EQ(csv.header[1], "EpochTimestamp");
    EXPECT_EQ(csv.header.back(), "Interpolated");
    EXPECT_TRUE(csv.endsWithNewline);
    ASSERT_GT(csv.rows.size(), 10u);

    // Starts below zero so that the first row, whose elapsed time is 0, passes the same comparison
    // as the rest. Equal times in neighbouring rows are allowed.
    long long previousElapsed = -1;
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        const auto& row = csv.rows[i];
        ASSERT_EQ(row.size(), model.columns) << "row " << i;
        EXPECT_TRUE(testing::isLocalTimeText(row[0])) << row[0];
        const long long elapsed = elapsedMs(row[1]);
        EXPECT_GE(elapsed, previousElapsed) << "row " << i;
        previousElapsed = elapsed;
        // Skips the two time texts in front and the Interpolated text at the end, which are
        // checked on their own.
        for (std::size_t c = 2; c + 1 < row.size(); ++c) {
            EXPECT_TRUE(testing::isNumberText(row[c])) << "row " << i << " column " << csv.header[c] << ": " << row[c];
        }
        EXPECT_EQ(row.back(), "no") << "the simulated headset loses nothing";
        if (model.model == sim::Model::KR28) {
            // Each counter step is 2 ms of the headset's clock.
            EXPECT_EQ(elapsed, 2 * std::stoll(row[2])) << "row " << i;
            // Consecutive counts are required from the step between rows 1 and 2 on; the step from
            // row 0 to row 1 is left out.
            if (i >= 2) {
                EXPECT_EQ(std::stoll(row[2]), std::stoll(csv.rows[i - 1][2]) + 1) << "row " << i;
            }
        }
    }
    EXPECT_EQ(elapsedMs(csv.rows[0][1]), 0);

    // One row per packet decoded while recording, in order: the rows are one
    // run of the delivered packets, and the packets around the run were
    // decoded outside the recording (their elapsed time is zero).
    const auto packets = ApiSession::packets(ADDRESS);
    // Columns 0 and 1 carry the same texts as the packet's bluetoothTimestamp and epochTimestamp,
    // so both sides give equal keys for one packet.
    const auto rowIdentity = [&](std::size_t i) {
        const auto& row = csv.rows[i];
        return identity(row[0], row[1], row[model.identityColumn]);
    };
    // Finds the packet behind row 0. If there is none, `first` ends at packets.size(), and the
    // assertion after the loop fails because there are more than ten rows.
    std::size_t first = 0;
    while (first < packets.size() && packetIdentity(packets[first], model.identityKey) != rowIdentity(0)) {
        ++first;
    }
    ASSERT_LE(first + csv.rows.size(), packets.size()) << "the first row was never delivered in a batch";
    // Compares position by position, so a row that is missing, doubled or out of order shifts what
    // follows and fails at the first place it differs.
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(packetIdentity(packets[first + i], model.identityKey), rowIdentity(i)) << "row " << i;
    }
    for (std::size_t j = 0; j < first; ++j) {
        EXPECT_EQ(packets[j]["epochTimestamp"], ZERO_ELAPSED) << "packet " << j << " was decoded while recording";
    }
    // Looks for packets that belong to the recording but are not in the file. With first = 40 and
    // 700 rows the run ends at 740; if packets 740 and 741 still have an elapsed time, `after`
    // stops at 742 and the message reports 2 missing.
    std::size_t after = first + csv.rows.size();
    const std::size_t runEnd = after;
    while (after < packets.size() && packets[after]["epochTimestamp"] != ZERO_ELAPSED) {
        ++after;
    }
    EXPECT_EQ(after, runEnd) << after - runEnd << " packets decoded while recording are missing from the file";
    // Goes on from where the loop above stopped, so a timed packet that turns up later, after a
    // zero one, is caught as well.
    for (; after < packets.size(); ++after) {
        EXPECT_EQ(packets[after]["epochTimestamp"], ZERO_ELAPSED) << "packet " << after << " after the recording";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, LiveStream, ::testing::ValuesIn(MODELS), caseName);

// A Tolvar or Pexa reads "connected" from early in its start commands; a
// recording started then must survive the rest of the attach.
class EarlyRecording : public ::testing::TestWithParam<ModelCase> {};

// The start is called straight after the attach returns, without waiting for data as LiveStream
// does, so that it falls into the part of the attach that is still running.
TEST_P(EarlyRecording, SurvivesTheEndOfTheAttach) {
    const ModelCase& model = GetParam();
    SimulatedLibrary library({simulated(model.model)});
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(ADDRESS, options(model)));
    const std::string folder = library.home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, ADDRESS, folder.c_str(), "early"));
    // Looks for the final status message rather than the status itself, since the status already
    // reads "connected" before the start commands are through.
    const auto attachFinished = [] {
        for (const auto& call : testing::RecordedCallbacks::instance().callsNamed("device_status_update")) {
            if (nlohmann::json::parse(call.text)["content"] == "Device connected") {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(attachFinished));
    EXPECT_EQ(library.session->status(ADDRESS), "recording");
    // Reads the file while the recording is still open, so rows have to reach it without the help
    // of a stop.
    ASSERT_TRUE(waitUntil([&] { return testing::readCsv(onlyFile(folder)).rows.size() >= 10; }));
    EXPECT_TRUE(device_api_stop_recording(handle, ADDRESS));
    // The one note belongs to the stop above; a second would mean that something else had stopped
    // the recording too.
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 1);
}

// Tolvar and Pexa, taken by their position in MODELS.
INSTANTIATE_TEST_SUITE_P(Models, EarlyRecording, ::testing::Values(MODELS[1], MODELS[2]), caseName);

// Known frames, each row predictable from its frame. The replay begins with
// three seconds of bytes that are no frame, in which the attach completes and
// the recording starts; it ends before the stop, so nothing is in flight at
// either edge of the recording. Interpolation is off: the KR28 replay leads
// with one frame before the pause (the first frame of an attachment has no
// predecessor to time it), and the pause is no loss to fill in.
struct Replay {
    // What the simulated headset sends, in order: filler first (behind one lead frame on the
    // KR28), then the known frames without gaps.
    Bytes bytes;
    std::vector<std::vector<std::string>> expectedRows;  // from the third column on
};

// Has to outlast the attach and the start of the recording. If it is too short, the first known
// frames are decoded before the recording and ReplayedFrames counts too few rows.
constexpr int FILLER_SECONDS = 3;

// The lead frame has counter 199 and the known ones start at 200, so the counter runs on across
// the pause. It is one byte and wraps to 0 at i = 56, 312 and 568 in a replay of 600 frames, so
// the wrap is covered three times.
Replay kr28Replay(int frames) {
    Replay replay;
    replay.bytes = FrameBuilder::kr28().counter(199).ref(-1.0f).build();
    // Adds 3 * 500 * 63 = 94500 zero bytes behind the lead frame; 500 frames a second goes with
    // the 2 ms of each counter step.
    replay.bytes.resize(replay.bytes.size() + static_cast<std::size_t>(FILLER_SECONDS * 500) * 63, 0x00);
    for (int i = 0; i < frames; ++i) {
        FrameBuilder frame = FrameBuilder::kr28();
        const auto counter = static_cast<std::uint8_t>(i + 200);
        const float ref = static_cast<float>(i);
        const float drl = -0.5f * static_cast<float>(i);
        // The feature status cycles through 0 to 3 but has no entry in the expected row.
        frame.counter(counter).ref(ref).drl(drl).featureStatus(static_cast<std::uint8_t>(i % 4));
        std::vector<std::string> row{std::to_string(i), std::to_string(counter), streamText(ref), streamText(drl)};
        for (std::size_t n = 1; n <= 12; ++n) {
            // The sign alternates from frame to frame and the size depends on channel and frame,
            // so swapped channels or rows show up. Channel 2 of frame 3 gets -(2000 + 3) = -2003,
            // which is expected in the file as "-47.7555".
            const float raw = static_cast<float>((i % 2 == 0 ? 1 : -1) * (1000 * static_cast<int>(n) + i));
            frame.channel(n, raw);
            row.push_back(streamText(raw * 0.023842f));  // converter counts to microvolts
        }
        const Bytes built = frame.build();
        replay.bytes.insert(replay.bytes.end(), built.begin(), built.end());
        replay.expectedRows.push_back(std::move(row));
    }
    return replay;
}

// Tolvar and Pexa: TimestampOffset, EventMarker, Ref, DRL, channels, motion,
// Tolvar's RRInterval, ContactMic1, ContactMic2, Checksum.
Replay serialReplay(sim::Model model, int frames) {
    // Besides the frame builder and length, this decides between 6 and 12 channels and whether the
    // three extra values are there.
    const bool tolvar = model == sim::Model::Tolvar;
    Replay replay;
    // Enough zero bytes for 3 * 125 = 375 frames of this model. No lead frame goes in front, as
    // these models' elapsed times are not held to exact values.
    replay.bytes.assign(static_cast<std::size_t>(FILLER_SECONDS * 125) * sim::frameLength(model), 0x00);
    for (int i = 0; i < frames; ++i) {
        FrameBuilder frame = tolvar ? FrameBuilder::tolvar() : FrameBuilder::pexa();
        // Moves on by 8 a frame, in keeping with the 125 frames a second of the filler: frame 10
        // carries 1080.
        const std::uint32_t offset = 1000 + 8 * static_cast<std::uint32_t>(i);
        const auto marker = static_cast<std::uint8_t>(i % 3);
        const float ref = 0.25f * static_cast<float>(i);
        const float drl = -1.5f - static_cast<float>(i);
        frame.timestampOffset(offset).eventMarker(marker).ref(ref).drl(drl);
        std::vector<std::string> row{std::to_string(offset), std::to_string(marker), streamText(ref), streamText(drl)};
        for (std::size_t n = 1; n <= (tolvar ? 6u : 12u); ++n) {
            // Dividing by 7 gives values with no short decimal form, which puts the rounding to
            // six digits to the test.
            const float microvolts = static_cast<float>(n) * 10.125f - static_cast<float>(i) / 7.0f;
            frame.channel(n, microvolts);
            row.push_back(streamText(microvolts));
        }
        for (std::size_t m = 0; m < 6; ++m) {
            // Covers both signs: in frame 5 the six values are -2995, -1995, -995, 5, 1005 and
            // 2005.
            const std::int32_t motion = (static_cast<std::int32_t>(m) - 3) * 1000 + i;
            frame.motion(m, motion);
            row.push_back(std::to_string(motion));
        }
        if (tolvar) {
            // Pairs of byte position in the frame and value, listed in column order, which is not
            // the order of the positions. The positions are small whole numbers, so a float holds
            // them exactly and the cast back loses nothing.
            const float extras[3][2] = {{70, 800.5f + static_cast<float>(i)}, {34, 0.125f * static_cast<float>(i)},
                                        {38, -2.0f * static_cast<float>(i)}};
            for (const auto& [at, value] : extras) {
                frame.f32(static_cast<std::size_t>(at), value);
                row.push_back(streamText(value));
            }
        }
        const Bytes built = frame.build();
        // The checksum column is the frame's last byte, so the row can be finished only after all
        // fields are set and the frame is built.
        row.push_back(std::to_string(built.back()));
        replay.bytes.insert(replay.bytes.end(), built.begin(), built.end());
        replay.expectedRows.push_back(std::move(row));
    }
    return replay;
}

// Unlike LiveStream, which checks form and order, this compares the text of each column with what
// the frame that was sent must give.
class ReplayedFrames : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ReplayedFrames, GiveExactlyTheExpectedRows) {
    const ModelCase& model = GetParam();
    const bool kr28 = model.model == sim::Model::KR28;
    // Both replays last 1.2 seconds: 600 frames of 2 ms or 150 frames of 8 ms.
    const Replay replay = kr28 ? kr28Replay(600) : serialReplay(model.model, 150);
    const std::size_t frames = replay.expectedRows.size();

    testing::TempHome scratch;
    const std::string replayPath = scratch.path() + "/replay.bin";
    // The string is built from a range, so the zero bytes of the filler are kept and do not end
    // it.
    testing::writeFile(replayPath, std::string(replay.bytes.begin(), replay.bytes.end()));
    sim::DeviceConfig device = simulated(model.model);
    device.replay = replayPath;
    SimulatedLibrary library({device});
    void* handle = library.handle();

    ASSERT_TRUE(library.session->attach(ADDRESS, options(model, R"(,"enableInterpolation":false)")));
    if (kr28) {
        // The lead frame waits in the queue until the read loop starts; it
        // goes out in the first batch once decoded.
        ASSERT_TRUE(waitUntil([] { return !ApiSession::packets(ADDRESS).empty(); }));
    }
    const std::string folder = library.home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, ADDRESS, folder.c_str(), "replay"));
    // The file must exist as soon as the start returns, before a known frame has come in.
    const std::string path = onlyFile(folder);
    ASSERT_FALSE(path.empty());
    // A timeout is not fatal here, so the recording is still stopped and the exact row count below
    // gives the verdict.
    EXPECT_TRUE(waitUntil([&] { return testing::readCsv(path).rows.size() >= frames; }, std::chrono::seconds(30)))
        << testing::readCsv(path).rows.size() << " rows; status " << library.session->status(ADDRESS);
    ASSERT_TRUE(device_api_stop_recording(handle, ADDRESS));

    const CsvFile csv = testing::readCsv(path);
    const std::size_t columns = model.columns - 1;  // no Interpolated column
    ASSERT_EQ(csv.header.size(), columns);
    // More rows than frames would fail here too, for instance if the lead frame or a piece of the
    // filler had been recorded.
    ASSERT_EQ(csv.rows.size(), frames) << "a recording that began after the first known frame: lengthen the pause";
    long long previousElapsed = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto& row = csv.rows[i];
        ASSERT_EQ(row.size(), columns) << "row " << i;
        EXPECT_TRUE(testing::isLocalTimeText(row[0])) << row[0];
        const long long elapsed = elapsedMs(row[1]);
        // KR28 times come from the counter and are exact, so row 3 reads 6 ms. For the other two
        // it is only required that they do not run backwards.
        if (kr28) {
            EXPECT_EQ(elapsed, 2 * static_cast<long long>(i)) << "row " << i;
        } else {
            EXPECT_GE(elapsed, previousElapsed) << "row " << i;
        }
        previousElapsed = elapsed;
        const std::vector<std::string> rest(row.begin() + 2, row.end());
        EXPECT_EQ(rest, replay.expectedRows[i]) << "row " << i;
    }
    EXPECT_EQ(elapsedMs(csv.rows[0][1]), 0);
    // This is the last row's time. Without the check, a Tolvar or Pexa recording whose times all
    // stayed at zero would pass.
    EXPECT_GT(previousElapsed, 0);
    EXPECT_TRUE(device_api_disconnect(handle, ADDRESS));
}

INSTANTIATE_TEST_SUITE_P(Models, ReplayedFrames, ::testing::ValuesIn(MODELS), caseName);

// Packet loss on a KR28 that drops one frame in a hundred.
class LossyKr28 : public ::testing::Test {
protected:
    // Records for four seconds with the options given, then detaches.
    CsvFile record(const std::string& optionsJson) {
        const std::string folder = library.home.path() + "/Recordings";
        if (!library.session->attach(ADDRESS, optionsJson) ||
            !device_api_start_recording(library.handle(), ADDRESS, folder.c_str(), "lossy")) {
            // A fatal assertion cannot be used in a function that returns a value. The empty
            // result makes the caller's header check fail, which ends the test.
            ADD_FAILURE() << "the attach or the recording start failed";
            return {};
        }
        // At 2 ms a frame this is about 2000 frames, of which roughly 20 are dropped, enough for
        // the tests to count on at least one loss.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        EXPECT_TRUE(device_api_stop_recording(library.handle(), ADDRESS));
        EXPECT_TRUE(device_api_disconnect(library.handle(), ADDRESS));
        return testing::readCsv(onlyFile(folder));
    }

    // Static because it supplies the initializer of `library`, at a time when the fixture is still
    // being built.
    static sim::DeviceConfig lossy() {
        sim::DeviceConfig device = simulated(sim::Model::KR28);
        device.faults.dropFrames = 0.01;
        return device;
    }

    SimulatedLibrary library{{lossy()}};
};

// "📊 Packet Loss Summary (<label> Session): Expected=.., Received=.., Lost=.., Loss=x.xx%"
std::optional<double> reportedLoss(const std::string& label) {
    const std::string prefix = "📊 Packet Loss Summary (" + label + " Session): ";
    // The first note with this label decides. An empty result means either that there is no such
    // note or that its number cannot be read.
    for (const auto& note : ApiSession::notifications()) {
        if (note.rfind(prefix, 0) != 0) {
            continue;
        }
        const auto at = note.find("Loss=");
        double value = 0;
        const char* begin = note.c_str() + at + 5;
        if (at == std::string::npos || std::from_chars(begin, note.c_str() + note.size(), value).ec != std::errc()) {
            return std::nullopt;
        }
        // Parsing stops at the percent sign, so "Loss=1.04%" gives 1.04.
        return value;
    }
    return std::nullopt;
}

// A fixed position, so both tests check the header's name at this column before they use it.
constexpr std::size_t HW_COUNTER = 3;

// A row that is too short or a text that is no number throws and so fails the test. The result is
// one byte wide, like the counter, which lets differences wrap.
std::uint8_t hardwareCounter(const std::vector<std::string>& row) {
    return static_cast<std::uint8_t>(std::stoi(row.at(HW_COUNTER)));
}

// Interpolation is off so that lost frames stay visible as gaps in the counter column; that is
// also why the header has 18 columns and not 19.
TEST_F(LossyKr28, ReportsTheLossWithinAFifthOfTheTruth) {
    const CsvFile csv = record(
        R"({"protocol":"ProtocolKR28","enableInterpolation":false,"savePacketLossPerRecording":true,)"
        R"("savePacketLossForAttachment":true})");
    ASSERT_EQ(csv.header.size(), 18u);
    ASSERT_EQ(csv.header[HW_COUNTER], "HWCounter");
    ASSERT_GT(csv.rows.size(), 100u);
    // The truth: the counter steps that the recorded rows skip.
    std::uint64_t lost = 0;
    for (std::size_t i = 1; i < csv.rows.size(); ++i) {
        // The cast takes the step modulo 256: from 254 to 1 the step is 3, so 2 frames were lost,
        // while 255 to 0 is a step of 1 and no loss. Up to 254 frames lost in a row can be told
        // this way.
        lost += static_cast<std::uint8_t>(hardwareCounter(csv.rows[i]) - hardwareCounter(csv.rows[i - 1])) - 1u;
    }
    ASSERT_GT(lost, 0u) << "the simulated headset dropped nothing";
    // Loss as a share of the frames expected, not of those received: 1980 rows and 20 lost give 20
    // / 2000 = 1 percent.
    const double truth = 100.0 * static_cast<double>(lost) / static_cast<double>(csv.rows.size() + lost);
    const auto reported = reportedLoss("Recording");
    ASSERT_TRUE(reported.has_value());
    // The margin is relative, so a truth of 1 percent accepts 0.8 to 1.2. The rows show only
    // losses between two recorded frames, not those at the edges of the recording.
    EXPECT_NEAR(*reported, truth, 0.2 * truth);
    // Only its presence is checked, because the file says nothing about frames lost outside the
    // recording.
    EXPECT_TRUE(reportedLoss("Attachment").has_value());
}

// The options do not mention interpolation, so this also shows that it is on by default.
TEST_F(LossyKr28, InterpolationGivesOneRowPerCounterStep) {
    const CsvFile csv = record(R"({"protocol":"ProtocolKR28","savePacketLossPerRecording":true})");
    ASSERT_EQ(csv.header.size(), 19u);
    ASSERT_EQ(csv.header[HW_COUNTER], "HWCounter");
    ASSERT_GT(csv.rows.size(), 100u);
    int filled = 0;
    for (std::size_t i = 1; i < csv.rows.size(); ++i) {
        // The cast lets 255 be followed by 0. A gap left open or a frame filled in twice breaks
        // the step of one.
        ASSERT_EQ(hardwareCounter(csv.rows[i]), static_cast<std::uint8_t>(hardwareCounter(csv.rows[i - 1]) + 1))
            << "row " << i;
        // Modulo 2^32: frames lost just before the recording's first one are
        // filled in ahead of it, counted back from its 0.
        EXPECT_EQ(static_cast<std::uint32_t>(std::stoll(csv.rows[i][2])),
                  static_cast<std::uint32_t>(std::stoll(csv.rows[i - 1][2]) + 1))
            << "row " << i;
        EXPECT_GE(elapsedMs(csv.rows[i][1]), elapsedMs(csv.rows[i - 1][1])) << "row " << i;
        filled += csv.rows[i].back() == "yes" ? 1 : 0;
    }
    EXPECT_GT(filled, 0) << "no lost frame was filled in";
    // The summary is asked for in the options and must still not appear.
    EXPECT_FALSE(reportedLoss("Recording").has_value()) << "with interpolation on there is no loss to count";
}

}  // namespace
}  // namespace quenza
