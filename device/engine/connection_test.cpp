/*
 * Checks the connection record, the registry that holds such records and the parser for the attach
 * options. The record tests cover its initial state, what a move carries over, and how a stop
 * request reaches a thread waiting on the raw data queue. The registry test follows the locking
 * rules: shared for a search, exclusive for one insert or erase. The option tests separate text
 * that yields defaults from text that is refused.
 */
#include "device/connection/connection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/connection/connection_options.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {

namespace {

// The record only holds its listener, so any non-null pointer stands for one.
std::shared_ptr<Listener> someListener() {
    // The aliasing constructor owns the int but points at the token, so the last release deletes
    // the int and needs no Listener destructor. The pointer must not be dereferenced.
    static int token = 0;
    return std::shared_ptr<Listener>(std::make_shared<int>(0), reinterpret_cast<Listener*>(&token));
}

// The default-constructed thread is not joinable, so a record has nothing to join until a test
// assigns it a running thread.
Connection attachRecord(ConnectionOptions options = {}) {
    return Connection("connecting", "AA:BB", "KR28-1", std::move(options), std::thread(), "");
}

TEST(Connection, RecordAsTheAttachBuildsIt) {
    const Connection record = attachRecord();
    EXPECT_EQ(record.getStatus(), "connecting");
    EXPECT_EQ(record.deviceId, "AA:BB");
    EXPECT_EQ(record.deviceName, "KR28-1");
    EXPECT_EQ(record.firmwareVersion, "");
    ASSERT_NE(record.streamers, nullptr);
    EXPECT_TRUE(record.streamers->empty());
    EXPECT_EQ(record.getListener(), nullptr);
    EXPECT_FALSE(record.stopFlag);
    EXPECT_EQ(record.recordingStartTime, 0);
    EXPECT_FALSE(record.connectionThread.joinable());
}

// The target takes over the same list object, which leaves the source's pointer null, along with
// the start time, stop flag and queued data. The listener stays with the source, so one that is
// needed after a move has to be set again on the target.
TEST(Connection, MoveKeepsTheStreamerListButNotTheListener) {
    Connection source = attachRecord();
    source.setListener(someListener());
    source.recordingStartTime = 123;
    source.stopFlag = true;
    source.pushRawData({7, {1, 2}});
    const StreamerList* list = source.streamers.get();

    Connection target(std::move(source));
    EXPECT_EQ(target.streamers.get(), list);
    EXPECT_EQ(source.streamers, nullptr);
    EXPECT_EQ(target.getListener(), nullptr);
    EXPECT_NE(source.getListener(), nullptr);
    EXPECT_EQ(target.getStatus(), "connecting");
    EXPECT_EQ(target.deviceId, "AA:BB");
    EXPECT_EQ(target.recordingStartTime, 123);
    EXPECT_TRUE(target.stopFlag);
    ASSERT_EQ(target.rawDataQueue.size(), 1u);
    EXPECT_EQ(target.rawDataQueue.front().receivedAt, 7);
}

// The reset must give 0 whatever was there before: zero, a negative value or one beyond 32 bits.
// The status texts are near misses in case or trailing space, which must not count as recording.
TEST(Connection, ResetRecordingStartTimeAndExactStatusTexts) {
    Connection record = attachRecord();
    for (const std::int64_t previous : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1'700'000'000'123'000}}) {
        record.recordingStartTime = previous;
        record.resetRecordingStartTime();
        EXPECT_EQ(record.recordingStartTime, 0);
    }
    for (const char* text : {"Recording", "recording ", "RECORDING"}) {
        record.setStatus(text);
        EXPECT_NE(record.getStatus(), STATUS_RECORDING) << text;
    }
}

// The queue stays empty, so only the stop flag can end the wait. Either order of the threads
// works: the predicate is tested before sleeping, so a reader that arrives after the stop returns
// at once. Reading woke is free of a race because join comes first.
TEST(Connection, StopWakesAReaderWaitingForBytes) {
    Connection record = attachRecord();
    bool woke = false;
    std::thread reader([&] {
        std::unique_lock lock(record.rawDataMutex);
        record.rawDataCondition.wait(lock, [&] { return record.stopFlag.load() || !record.rawDataQueue.empty(); });
        woke = record.stopFlag;
    });
    record.requestStop();
    reader.join();
    EXPECT_TRUE(woke);
}

TEST(Connection, DestroyingARecordStopsAndJoinsItsThread) {
    // The record lives on the heap and is not moved once the thread runs, since the thread keeps a
    // reference to it. That thread leaves only when stopFlag is set, so the destructor must
    // request the stop before joining or this test hangs.
    auto record = std::make_unique<Connection>(attachRecord());
    Connection& self = *record;
    record->connectionThread = std::thread([&self] {
        std::unique_lock lock(self.rawDataMutex);
        self.rawDataCondition.wait(lock, [&] { return self.stopFlag.load(); });
    });
    record.reset();  // would terminate the process on a joinable thread
    SUCCEED();
}

TEST(ConnectionRegistry, SearchingCreatesNoEntryAndProtocolNamesOutliveRecords) {
    {
        std::shared_lock lock(connectionsMutex);
        // A search uses find because operator[] would insert an entry for an unknown address,
        // which needs the exclusive lock.
        EXPECT_EQ(connections.find("00:11"), connections.end());
    }
    EXPECT_TRUE(connections.empty());

    {
        std::unique_lock lock(connectionsMutex);
        connections.emplace("00:11", attachRecord());
    }
    deviceProtocolMap["00:11"] = "ProtocolKR28";
    Connection& registered = connections.at("00:11");
    {
        std::unique_lock lock(connectionsMutex);
        connections.emplace("00:22", attachRecord());
    }
    EXPECT_EQ(&connections.at("00:11"), &registered);  // nodes do not move
    {
        std::unique_lock lock(connectionsMutex);
        connections.erase("00:11");
    }
    EXPECT_EQ(deviceProtocolMap.at("00:11"), "ProtocolKR28");
}

TEST(ConnectionOptions, ReadsKnownMembersAndDefaultsTheRest) {
    // Valid JSON that is not an object gives the defaults, and so does a member of the wrong type:
    // the string "false" leaves interpolation at true. Enum texts are case-sensitive, so "BLE"
    // falls back to RFCOMM while "ble" selects BLE. Unknown members such as "other" are ignored.
    struct Case {
        const char* json;
        bool lsl, interpolation, dc, lossAttachment, lossRecording;
        const char* stream;
        const char* protocol;
        ConnectionType connectionType;
        SessionType sessionType;
    } const cases[] = {
        {"{ }", false, true, false, false, false, "", "", ConnectionType::RFCOMM, SessionType::Standard},
        {"[1,2]", false, true, false, false, false, "", "", ConnectionType::RFCOMM, SessionType::Standard},
        {"42", false, true, false, false, false, "", "", ConnectionType::RFCOMM, SessionType::Standard},
        {R"({"enableLsl":1,"enableInterpolation":"false","protocol":7})", false, true, false, false, false, "", "",
         ConnectionType::RFCOMM, SessionType::Standard},
        {R"({"enableLsl":true,"enableInterpolation":false,"enableDcOffset":true,"savePacketLossForAttachment":true,)"
         R"("savePacketLossPerRecording":true,"lslStreamName":"s","protocol":"ProtocolKR28",)"
         R"("connectionType":"ble","sessionType":"metrics","other":1})",
         true, false, true, true, true, "s", "ProtocolKR28", ConnectionType::BLE, SessionType::Metrics},
        {R"({"connectionType":"BLE","sessionType":"Metrics"})", false, true, false, false, false, "", "",
         ConnectionType::RFCOMM, SessionType::Standard},
    };
    for (const auto& c : cases) {
        const auto options = parseConnectionOptions(c.json);
        ASSERT_TRUE(options.has_value()) << c.json;
        EXPECT_EQ(options->enableLsl, c.lsl) << c.json;
        EXPECT_EQ(options->enableInterpolation, c.interpolation) << c.json;
        EXPECT_EQ(options->enableDcOffset, c.dc) << c.json;
        EXPECT_EQ(options->savePacketLossForAttachment, c.lossAttachment) << c.json;
        EXPECT_EQ(options->savePacketLossPerRecording, c.lossRecording) << c.json;
        EXPECT_EQ(options->lslStreamName, c.stream) << c.json;
        EXPECT_EQ(options->protocol, c.protocol) << c.json;
        EXPECT_EQ(options->connectionType, c.connectionType) << c.json;
        EXPECT_EQ(options->sessionType, c.sessionType) << c.json;
    }
}

// Empty text and "{}" are refused silently, whereas "{ }" with a space is accepted in the test
// above. Descriptor 2 is standard error. For broken JSON only the start of the message is
// compared, as rfind with position 0 matches a prefix, so the library's remaining wording may
// vary.
TEST(ConnectionOptions, RefusesEmptyTextBareBracesAndBrokenJson) {
    testing::CapturedStream err(2);
    EXPECT_FALSE(parseConnectionOptions(""));
    EXPECT_FALSE(parseConnectionOptions("{}"));
    EXPECT_EQ(err.finish(), "");

    testing::CapturedStream err2(2);
    EXPECT_FALSE(parseConnectionOptions("{"));
    EXPECT_EQ(err2.finish().rfind("Error parsing options JSON: [json.exception.parse_error", 0), 0u);
}

}  // namespace
}  // namespace quenza
