// The device library through its flat entry points, over simulated headsets.
#include "device/device_api/device_api_entry_points.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "device/engine/connection_registry.hpp"
#include "device/device_api/device_api.hpp"
#include "device/engine/streamers/csv_streamer.hpp"
#include "device/engine/streamers/packet_loss_streamer.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/scripted_listener.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::RecordedCallbacks;
using testing::RecordingLogger;
using testing::simDevice;
using testing::waitUntil;

// These two addresses are also the ids in the device list, the keys of the connection registry and
// the ids given to the entry points, so headsets() has to simulate both. Tests that need an
// unlisted device use an address outside this pair.
constexpr const char* KR28 = "AA:BB:CC:DD:EE:01";
constexpr const char* TOLVAR = "AA:BB:CC:DD:EE:02";

// Runs each test over its own simulated library with one KR28 and one Tolvar. Tests reach the
// library in two ways: through a real attach, which streams simulated frames, or through
// insertRecord(), which puts a bare record into the registry so that a single rule can be checked
// without a stream. What the library did is then read back from return values, recorded callbacks,
// log lines and files under the temporary home.
class DeviceApiTest : public ::testing::Test {
protected:
    // The Tolvar's name carries quotes and a non-ASCII letter so that the list has something to
    // escape, and it is marked as not connected to the system so that both values of os_status
    // appear in the list.
    static std::vector<sim::DeviceConfig> headsets() {
        std::vector<sim::DeviceConfig> devices{simDevice(sim::Model::KR28, KR28), simDevice(sim::Model::Tolvar, TOLVAR)};
        devices[0].name = "KR28 Sim";
        devices[1].name = "Tolvar \"Büro\"";
        devices[1].systemConnected = false;
        return devices;
    }

    std::string devicesJson() { return library.session->devicesJson(); }
    std::string status(const std::string& id) { return library.session->status(id); }
    bool attach(const std::string& id, const std::string& options) {
        return library.session->attach(id, options, std::chrono::seconds(20));
    }
    std::vector<std::string> notifications() { return testing::ApiSession::notifications(); }

    // A record as an attach makes it, without a thread or transport.
    Connection& insertRecord(const std::string& id, const char* status) {
        // The lock is held only for the insertion; the returned reference is used after it is
        // released. try_emplace leaves an existing record under the same id untouched and returns
        // that one, status included, so a test that wants a fresh record for an id must erase the
        // old one first.
        std::unique_lock lock(connectionsMutex);
        return connections.try_emplace(id, status, id, "Headset", ConnectionOptions{}, std::thread{}, "")
            .first->second;
    }

    // Matches the whole text, not a part of it, against everything recorded since the last clear.
    // An earlier notification keeps answering true, so a test that repeats a scenario has to clear
    // the callbacks in between.
    bool notified(const std::string& text) {
        const auto all = notifications();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    testing::SimulatedLibrary library{headsets(), LogLevel::DEBUG};
    // The members from here on are taken from the library, and members are initialised in the
    // order they are declared, so the library must stay above them.
    testing::TempHome& home = library.home;
    RecordingLogger& log = library.log;
    void* handle = library.handle();
};

// Compares the list as one exact string, which pins the alphabetical key order, the escaped quotes
// and the unescaped UTF-8 letter. Both headsets show ProtocolTolvar at first, the KR28 too: the
// list does not derive the protocol from the model.
TEST_F(DeviceApiTest, DeviceListJson) {
    EXPECT_EQ(devicesJson(),
              std::string("[{\"connection_state\":\"\",\"id\":\"") + KR28 +
                  "\",\"name\":\"KR28 Sim\",\"os_status\":\"Connected\",\"protocol\":\"ProtocolTolvar\","
                  "\"status\":\"disconnected\"},{\"connection_state\":\"\",\"id\":\"" +
                  TOLVAR +
                  "\",\"name\":\"Tolvar \\\"Büro\\\"\",\"os_status\":\"Not Connected\",\"protocol\":\"ProtocolTolvar\","
                  "\"status\":\"disconnected\"}]");
    // No attach is needed for a protocol to be kept: the next list already shows it.
    EXPECT_TRUE(device_api_set_protocol(handle, KR28, "ProtocolKR28"));
    EXPECT_NE(devicesJson().find("\"protocol\":\"ProtocolKR28\""), std::string::npos);
}

// The order matters here. The refusals that must stay silent come first, so that the check for no
// notifications at all can be made before the calls that do notify.
TEST_F(DeviceApiTest, BadArgumentsAreRefused) {
    char* text = nullptr;
    int length = 0;
    EXPECT_FALSE(device_api_get_devices(nullptr, &text, &length));
    EXPECT_FALSE(device_api_get_devices(handle, nullptr, &length));
    // Its address is not null but is no handle either, so a mere null check would let it through.
    int stale = 0;
    EXPECT_FALSE(device_api_get_devices(&stale, &text, &length));
    EXPECT_FALSE(device_api_connect(handle, nullptr, "{ }"));
    EXPECT_FALSE(device_api_connect(handle, KR28, nullptr));
    EXPECT_FALSE(device_api_connect(handle, KR28, ""));
    // The text {} is refused without a notification, whereas { } with a space, used further down
    // with an unknown address, gets as far as a notified failure. The two are not interchangeable
    // in these tests.
    EXPECT_FALSE(device_api_connect(handle, KR28, "{}"));
    // Captures descriptor 2, standard error, from here until finish(), because the parse error is
    // reported there and not as a notification.
    testing::CapturedStream err(2);
    EXPECT_FALSE(device_api_connect(handle, KR28, "{"));
    EXPECT_NE(err.finish().find("Error parsing options JSON: "), std::string::npos);
    EXPECT_TRUE(RecordedCallbacks::instance().callsNamed("notifications").empty()) << "refused before the attach";

    EXPECT_FALSE(device_api_connect(handle, "00:00:00:00:00:00", "{ }"));
    EXPECT_TRUE(notified("Unexpected error, please detach and try again"));
    // Two things are wrong at once: the id is not valid UTF-8 and the options are an array instead
    // of an object. The call has to return false, not let an exception out.
    EXPECT_FALSE(device_api_connect(handle, "\xff\xfe", "[1]"));
    EXPECT_FALSE(device_api_disconnect(handle, KR28));
    EXPECT_TRUE(notified("Unexpected error, please try again"));
    EXPECT_FALSE(device_api_stop_recording(handle, KR28));
    EXPECT_FALSE(device_api_start_recording(handle, KR28, home.path().c_str(), nullptr));
    EXPECT_FALSE(device_api_start_recording(handle, KR28, home.path().c_str(), "x"));
    EXPECT_FALSE(device_api_set_module_directory(handle, nullptr));
    EXPECT_TRUE(device_api_set_module_directory(handle, "/modules"));

    char* reply = nullptr;
    // A null device and null arguments are accepted as long as the handle and the command are
    // there; the reply is then an empty JSON array, which the caller frees.
    EXPECT_TRUE(device_api_run_command(handle, nullptr, "anything", nullptr, &reply));
    EXPECT_STREQ(reply, "[]");
    std::free(reply);
    EXPECT_STREQ(device_api_get_ble_characteristics(nullptr), "[]");
    EXPECT_STREQ(device_api_get_ble_characteristics(KR28), "[]");
    EXPECT_FALSE(device_api_ble_subscribe_characteristic(KR28, "uuid"));
    // The value 300 is not what fails here. The KR28 is not attached, and the log line below shows
    // that the device lookup is what refused the call; with a connected device the same bytes are
    // written.
    EXPECT_FALSE(device_api_ble_write_characteristic(KR28, "uuid", "[1,2,300]"));
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "device_api_ble_write_characteristic: device not found"),
              messages.end());
}

// Takes one headset through its whole life: attach, data, recording, stop, detach. Each step is
// also repeated where it no longer applies, to show that a second start, stop or detach is refused
// and leaves the first one's result intact.
TEST_F(DeviceApiTest, AttachStreamRecordAndDetachAKr28) {
    ASSERT_TRUE(attach(KR28, R"({"protocol":"ProtocolKR28","enableInterpolation":false})"));
    ASSERT_TRUE(waitUntil([] { return RecordedCallbacks::instance().callsNamed("device_data").size() >= 2; }));
    const auto batch = nlohmann::json::parse(RecordedCallbacks::instance().callsNamed("device_data")[0].text);
    ASSERT_TRUE(batch.is_array());
    ASSERT_FALSE(batch.empty());
    EXPECT_TRUE(batch[0].contains("lslCumulativeCounter"));

    const std::string folder = home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, KR28, folder.c_str(), "first session"));
    EXPECT_FALSE(device_api_start_recording(handle, KR28, folder.c_str(), "again"));
    EXPECT_TRUE(notified("Device is already recording"));
    // At about 500 frames per second, 600 ms gives some 300 rows; the check below asks for more
    // than 100 to leave room for a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(device_api_stop_recording(handle, KR28));
    EXPECT_FALSE(device_api_stop_recording(handle, KR28));
    EXPECT_TRUE(notified("Device is not currently recording"));

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    // A single file also proves that the refused second start made none of its own.
    ASSERT_EQ(files.size(), 1u);
    // The space in the session name becomes an underscore, and another one separates the name from
    // what follows it.
    EXPECT_EQ(files[0].filename().string().rfind("first_session_", 0), 0u);
    std::ifstream csv(files[0]);
    std::string header;
    std::getline(csv, header);
    EXPECT_NE(header.find(','), std::string::npos);
    // The header's commas are the measure for every row: a row cut short or run into the next one
    // would have a different number.
    const auto columns = std::count(header.begin(), header.end(), ',');
    int rows = 0;
    for (std::string line; std::getline(csv, line); ++rows) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), columns) << line;
    }
    EXPECT_GT(rows, 100) << "about 500 frames per second were recorded";

    EXPECT_TRUE(device_api_disconnect(handle, KR28));
    EXPECT_EQ(status(KR28), "disconnected");
    EXPECT_FALSE(device_api_disconnect(handle, KR28));
    // One snapshot serves all three searches, since iterators can only be compared within the same
    // vector. A missing text gives end(), so the two comparisons together with the last check
    // prove that all three texts are there and in this order.
    const auto all = notifications();
    const auto started = std::find(all.begin(), all.end(), "Started recording");
    const auto stopped = std::find(all.begin(), all.end(), "Stopped recording");
    const auto detached = std::find(all.begin(), all.end(), "Device was disconnected successfully");
    EXPECT_LT(started, stopped);
    EXPECT_LT(stopped, detached);
    EXPECT_NE(detached, all.end());
}

// Relies on the recorder keeping data and notifications in one list in order of arrival, so that
// walking it once shows whether any batch came after the detach was reported.
TEST_F(DeviceApiTest, BatchesReachTheShellInFrameOrderAndAllBeforeTheDetachIsReported) {
    ASSERT_TRUE(attach(KR28, R"({"protocol":"ProtocolKR28","enableInterpolation":false})"));
    ASSERT_TRUE(waitUntil([] { return RecordedCallbacks::instance().callsNamed("device_data").size() >= 4; }));
    ASSERT_TRUE(device_api_disconnect(handle, KR28));

    // Starts below zero so that a first counter of 0 passes. The comparison is strict: a repeated
    // or older frame fails, while a gap, such as 5 followed by 8, is allowed.
    std::int64_t last = -1;
    std::size_t packets = 0;
    bool detachReported = false;
    for (const auto& call : RecordedCallbacks::instance().calls()) {
        if (call.name == "notifications" && call.text.find("Device was disconnected successfully") != std::string::npos) {
            detachReported = true;
        }
        if (call.name != "device_data") {
            continue;
        }
        EXPECT_FALSE(detachReported) << "a batch arrived after the detach was reported";
        for (const auto& packet : nlohmann::json::parse(call.text)) {
            const std::int64_t counter = packet["lslCumulativeCounter"];
            EXPECT_GT(counter, last);
            last = counter;
            ++packets;
        }
    }
    // Without these two checks the loop would also pass on a list with no batches or no detach in
    // it.
    EXPECT_TRUE(detachReported);
    EXPECT_GT(packets, 100u);
}

// No stop is called: the second attach to the same address has to end the recording, report it and
// leave a complete file.
TEST_F(DeviceApiTest, ReattachWhileRecordingClosesTheRecording) {
    ASSERT_TRUE(attach(KR28, R"({"protocol":"ProtocolKR28"})"));
    const std::string folder = home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, KR28, folder.c_str(), "s"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(attach(KR28, R"({"protocol":"ProtocolKR28"})"));
    EXPECT_TRUE(notified("Stopped recording"));
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        file = entry.path();
    }
    std::ifstream csv(file);
    std::string last;
    int lines = 0;
    for (std::string line; std::getline(csv, line); ++lines) {
        last = line;
    }
    EXPECT_GT(lines, 10);
    // Every line is whole: the file was flushed and closed, not cut.
    std::ifstream whole(file, std::ios::binary);
    // Read as raw bytes because getline accepts a last line without its newline, so the counting
    // loop above cannot tell a cut file from a whole one.
    const std::string content((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.back(), '\n');
    EXPECT_TRUE(device_api_disconnect(handle, KR28));
}

// The bare record stays in the connecting state for the whole test, which a real attach would pass
// through too quickly to check reliably.
TEST_F(DeviceApiTest, RecordingIsRefusedUntilConnected) {
    insertRecord(TOLVAR, "connecting");
    const std::string folder = home.path() + "/Recordings";
    EXPECT_FALSE(device_api_start_recording(handle, TOLVAR, folder.c_str(), "early"));
    EXPECT_TRUE(notified("Device is not connected"));
    // Neither the folder nor the session's file ("early_<tag>.csv") was made.
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Searches the whole home and not just the requested folder, so a file put into some other
    // folder there would be found as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        EXPECT_EQ(entry.path().filename().string().find("early"), std::string::npos) << entry.path();
    }
}

// A streamer under the name of the one it stands for, whose flush may throw.
class NamedStreamer final : public Streamer {
public:
    // The name is what makes the library take this object for the real streamer; the tests pass
    // the library's own name constants.
    NamedStreamer(std::string name, bool flushThrows) : Streamer(std::move(name), {}), flushThrows(flushThrows) {}
    void handlePacket(const std::shared_ptr<Packet>&) override {}
    void flush() override {
        if (flushThrows) {
            throw std::runtime_error("disk gone");
        }
    }

private:
    const bool flushThrows;
};

// The CSV streamer's flush decides the result. When it throws, the stop returns false and reports
// an error; when only the packet loss streamer's throws, the stop still succeeds. In all three
// cases the record goes back to connected and the CSV streamer is removed, so a failed stop does
// not leave the device recording.
TEST_F(DeviceApiTest, StopRecordingFailsOnlyWhenTheRecordingsFlushThrows) {
    const struct {
        bool csvThrows;
        bool lossThrows;
        bool stopped;
    } cases[] = {{true, false, false}, {false, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "csv throws " << c.csvThrows << ", loss throws " << c.lossThrows);
        // Otherwise the error reported in the first case would still be found in the second, where
        // none is expected.
        RecordedCallbacks::instance().clear();
        Connection& record = insertRecord(TOLVAR, "recording");
        record.addStreamer(std::make_shared<NamedStreamer>(CSV_STREAMER_NAME, c.csvThrows));
        record.addStreamer(std::make_shared<NamedStreamer>(PACKET_LOSS_STREAMER_NAME, c.lossThrows));
        EXPECT_EQ(device_api_stop_recording(handle, TOLVAR), c.stopped);
        EXPECT_EQ(record.getStatus(), "connected");
        const auto left = record.streamersSnapshot();
        ASSERT_EQ(left.size(), 1u) << "the CSV streamer is removed, the other one stays";
        EXPECT_EQ(left[0]->name, PACKET_LOSS_STREAMER_NAME);
        EXPECT_EQ(notified("Stopped recording"), c.stopped);
        EXPECT_EQ(notified("Unexpected error, please try again"), !c.stopped);
        // Otherwise insertRecord() would hand back this record in the next round, with the old
        // packet loss streamer still on it, and two streamers would be left instead of one.
        eraseConnection(TOLVAR);
    }
}

// The table pins the conversion: a number loses its fraction towards zero, must then fit a signed
// 32-bit integer, and its low eight bits are written. So 300 gives 44 (300 - 256), -1 gives 255,
// and -2.9 becomes -2 and then 254. 2147483647.9 still fits after truncation and gives 255, while
// 2147483648 is refused. Booleans count as 1 and 0, and an empty array is a valid write of no
// bytes.
TEST_F(DeviceApiTest, CharacteristicWritesRefuseValuesNoByteStandsFor) {
    // The scripted listener stands in for the transport and keeps each write as a pair of
    // characteristic and bytes.
    auto listener = std::make_shared<testing::ScriptedListener>(makeProtocol(PROTOCOL_KR28));
    insertRecord(KR28, "connected").setListener(listener);
    const std::string refused = "device_api_ble_write_characteristic exception: ";
    const struct {
        const char* json;
        std::optional<Bytes> written;  // none: refused
        std::string line;              // the failure's log line
    } cases[] = {
        {"[1,2,300]", Bytes{1, 2, 44}, ""},
        {"[-1,255,256,-256]", Bytes{255, 255, 0, 0}, ""},
        {"[true,false,2.9,-2.9]", Bytes{1, 0, 2, 254}, ""},
        {"[2147483647,-2147483648,2147483647.9,-2147483648.9]", Bytes{255, 0, 255, 0}, ""},
        {"[]", Bytes{}, ""},
        {"[5000000000]", std::nullopt, refused + "byte value out of range: 5000000000"},
        {"[1,2147483648]", std::nullopt, refused + "byte value out of range: 2147483648"},
        {"[18446744073709551615]", std::nullopt, refused + "byte value out of range: 18446744073709551615"},
        {"[-2147483649]", std::nullopt, refused + "byte value out of range: -2147483649"},
        {"[-9223372036854775808]", std::nullopt, refused + "byte value out of range: -9223372036854775808"},
        {"[2147483648.0]", std::nullopt, refused + "byte value out of range: 2147483648.0"},
        {"[-2147483649.5]", std::nullopt, refused + "byte value out of range: -2147483649.5"},
        {"[1e300]", std::nullopt, refused + "byte value out of range: 1e+300"},
        {"[1,\"2\"]", std::nullopt, refused + "element is not a number: \"2\""},
        {"{\"0\":1}", std::nullopt, "device_api_ble_write_characteristic: bytes_json is not an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        log.clear();
        // The listener's list grows over all cases, so each case is judged by the growth: one more
        // entry for an accepted write, none for a refused one. For [1,2147483648] that also shows
        // that the valid first byte is not sent on its own.
        const auto before = listener->written().size();
        EXPECT_EQ(device_api_ble_write_characteristic(KR28, "char-uuid", c.json), c.written.has_value());
        const auto written = listener->written();
        if (c.written) {
            ASSERT_EQ(written.size(), before + 1);
            EXPECT_EQ(written.back(), std::make_pair(std::string("char-uuid"), *c.written));
        } else {
            EXPECT_EQ(written.size(), before) << "nothing reaches the headset";
            const auto lines = log.messages();
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        }
    }
}

// A caller may free or read the result after a failure, so a refused call has to leave the
// pointers and the length exactly as they were.
TEST_F(DeviceApiTest, ARefusedHandleWritesNothingIntoTheResultPlaces) {
    int stale = 0;
    for (void* refused : {static_cast<void*>(nullptr), static_cast<void*>(&stale)}) {
        char sentinel[] = "untouched";
        char* text = sentinel;
        int length = -7;
        EXPECT_FALSE(device_api_get_devices(refused, &text, &length));
        // Compares the pointers, not the characters: it fails if the call stored any other
        // address, even of an equal text.
        EXPECT_EQ(text, sentinel);
        EXPECT_EQ(length, -7);
        char* reply = sentinel;
        EXPECT_FALSE(device_api_run_command(refused, KR28, "anything", nullptr, &reply));
        EXPECT_EQ(reply, sentinel);
    }
    // The same holds for a good handle when the command is missing.
    char sentinel[] = "untouched";
    char* reply = sentinel;
    EXPECT_FALSE(device_api_run_command(handle, KR28, nullptr, nullptr, &reply));
    EXPECT_EQ(reply, sentinel);
}

// An id is accepted if the device is listed or has a record in the registry. Anything else must
// leave no entry, or the map would grow with whatever strings callers pass in.
TEST_F(DeviceApiTest, ProtocolsAreKeptOnlyForListedOrAttachedDevices) {
    // An id of 1,048,576 characters, which would be costly to keep.
    const std::string unknown(1 << 20, 'x');
    EXPECT_FALSE(device_api_set_protocol(handle, unknown.c_str(), "ProtocolKR28"));
    EXPECT_FALSE(device_api_set_protocol(handle, "AA:BB:CC:DD:EE:99", "ProtocolKR28"));
    // Uses count() because looking the id up with operator[] would itself insert it.
    EXPECT_EQ(deviceProtocolMap.count(unknown), 0u);
    EXPECT_EQ(deviceProtocolMap.count("AA:BB:CC:DD:EE:99"), 0u);

    EXPECT_TRUE(device_api_set_protocol(handle, TOLVAR, "ProtocolPexa"));  // listed
    insertRecord("AA:BB:CC:DD:EE:99", "connected");                       // attached, no longer listed
    // The same address was refused above; the record inserted in between is the only thing that
    // changed.
    EXPECT_TRUE(device_api_set_protocol(handle, "AA:BB:CC:DD:EE:99", "ProtocolKR28"));
    EXPECT_EQ(deviceProtocolMap.at(TOLVAR), "ProtocolPexa");
    EXPECT_EQ(deviceProtocolMap.at("AA:BB:CC:DD:EE:99"), "ProtocolKR28");
}

// The shell makes the device API before the logger: the backend's lines wait
// for the logger instead of being lost with a complaint on standard error.
TEST(DeviceApiStartUp, BackendLinesWaitForTheLogger) {
    // This test stands outside the fixture, which already holds a recording logger; here the
    // device API has to be made while no logger exists.
    testing::TempHome home;
    // Both variables have to be settled before device_api_new(): the first chooses the backend,
    // and with the second unset the built-in headsets are used, as the expected lines say.
    setenv("QUENZA_BLUETOOTH", "sim", 1);
    unsetenv("QUENZA_SIM_CONFIG");
    // Drops a logger that an earlier test in this process may have installed.
    Logger::resetForTests();
    testing::CapturedStream err(2);
    void* handle = device_api_new();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(err.finish(), "");

    // Installing the logger is what delivers the waiting lines, in the order they were written.
    // More may follow, so only the first two are pinned.
    auto& logger = RecordingLogger::install();
    const auto lines = logger.messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Bluetooth backend: sim (QUENZA_BLUETOOTH=sim)");
    EXPECT_EQ(lines[1], "Simulated headsets: built-in set of one KR28, one Tolvar and one Pexa");
    logger.clear();
    // Once the logger exists the lines go straight to it, not twice.
    log::infoWhenInstalled("after");
    // The exact comparison fails both if the new line is held back and if the earlier ones are
    // delivered again.
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{"after"}));
    device_api_delete(handle);
}

}  // namespace
}  // namespace quenza

namespace quenza {
namespace {

// A name of any length (an alias any local user may set) is cut to the longest
// name Bluetooth gives a device, between characters; the rest of the list is
// unharmed, on every refresh.
TEST(DeviceList, AHundredThousandCharacterNameIsCutNotACrash) {
    testing::TempHome home;
    RecordingLogger::install();
    // With 246 bytes in front, the three-byte character takes up bytes 247 to 249. A plain cut at
    // 248 would split it, so the name must end before it, at 246 bytes. The filler below brings
    // the whole name to 100,000 bytes: 246 + 3 + 99,751.
    const std::string kept(246, 'n');
    // A three-byte character across the cut at 248 bytes.
    const std::string name = kept + "€" + std::string(100'000 - kept.size() - 3, 'x');
    const nlohmann::json config{{"devices",
                                 {{{"address", "AA:BB:CC:DD:EE:01"}, {"name", name}, {"model", "KR28"}},
                                  {{"address", "AA:BB:CC:DD:EE:02"}, {"name", "After"}, {"model", "Tolvar"}}}}};
    const std::string path = home.path() + "/headsets.json";
    testing::writeFile(path, config.dump());
    // Both variables must be set before configFromEnvironment() reads them below.
    setenv("QUENZA_BLUETOOTH", "sim", 1);
    setenv("QUENZA_SIM_CONFIG", path.c_str(), 1);
    // The headsets the application would read from the variable, installed
    // even where an earlier test of this process chose the backend already.
    testing::SimBluetooth bluetooth(sim::configFromEnvironment());
    void* handle = device_api_new();
    ASSERT_NE(handle, nullptr);
    for (int refresh = 0; refresh < 2; ++refresh) {
        char* text = nullptr;
        // Starts at -1 so that a call that failed to set the length could not pass for one that
        // returned an empty text.
        int length = -1;
        ASSERT_TRUE(device_api_get_devices(handle, &text, &length));
        const auto devices = nlohmann::json::parse(std::string(text, static_cast<std::size_t>(length)));
        // The caller owns the text of each refresh. It is freed before the checks because a
        // failing ASSERT leaves the test at once.
        std::free(text);
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0]["id"], "AA:BB:CC:DD:EE:01");
        EXPECT_EQ(devices[0]["name"], kept);
        // The headset after the long name must still be there, unchanged.
        EXPECT_EQ(devices[1]["name"], "After");
    }
    device_api_delete(handle);
}

}  // namespace
}  // namespace quenza
