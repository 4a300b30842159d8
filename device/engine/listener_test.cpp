/*
 * Runs the listener against a scripted transport and checks what comes out: commands sent, status
 * lines, notifications, log lines, packets and bursts. A test attaches a connection, scripts the
 * replies, starts the listener on its own thread, delivers bytes and stops it again; replies are
 * scripted before the start because the set-up asks for them at once. The connection registry, the
 * recorded callbacks and the log outlive a single attachment, so cases that loop inside one test
 * clear them between rounds. Burst tests hold the read loop inside a streamer call to fix what is
 * queued at that moment. The last group sends the same frames through a real LSL streamer to an
 * inlet in this process.
 */
#include "device/engine/listener.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "device/engine/connection_registry.hpp"
#include "device/base/headset_commands.hpp"
#include "device/engine/lsl/testing/lsl_inlet.hpp"
#include "device/engine/lsl/testing/lsl_reader.hpp"
#include "device/connection/streamer.hpp"
#include "device/engine/streamers/lsl_streamer.hpp"
#include "device/engine/streamers/testing/scripted_packet.hpp"
#include "device/protocols/packet.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/frame_builder.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/collecting_streamer.hpp"
#include "device/testing/loopback_http_server.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/scripted_listener.hpp"
#include "device/testing/temp_home.hpp"
#include "device/testing/wait_until.hpp"

namespace quenza {
namespace {

using testing::CollectingStreamer;
using testing::RecordedCallbacks;
using testing::RecordingLogger;
using testing::waitUntil;
using testing::ScriptedListener;
using Answer = ScriptedListener::Answer;

// Appends the float's four bytes lowest first, whatever the byte order of the host. 87.5f has the
// bits 0x42AF0000, so 00 00 AF 42 follow the head.
Bytes floatReply(std::initializer_list<std::uint8_t> head, float value) {
    Bytes reply(head);
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        reply.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return reply;
}

// A KR28 RFCOMM reply: 8 header bytes, then the payload from index 8 on.
Bytes kr28Reply(std::uint8_t commandId, Bytes payload) {
    // The payload length sits in the single byte at index 3 and the command id at index 7.
    // kr28Reply(0x14, {0, 85}) gives FF 04 00 02 09 9A 03 14 00 55, ten bytes with the battery
    // level at index 9.
    Bytes reply{0xFF, 0x04, 0x00, static_cast<std::uint8_t>(payload.size()), 0x09, 0x9A, 0x03, commandId};
    reply.insert(reply.end(), payload.begin(), payload.end());
    return reply;
}

struct ScriptedAttachment {
    // Points into the connection registry and does not own the record, so the registry may be
    // cleared only after this attachment's thread has been joined.
    Connection* connection = nullptr;
    std::shared_ptr<ScriptedListener> listener;
    std::shared_ptr<CollectingStreamer> streamer;
    // Must be joined before the attachment is destroyed: destroying a joinable std::thread
    // terminates the program.
    std::thread thread;
};

// Builds attachments step by step, so that a test can change the script between attach() and
// start(). The listener's thread works on the attachment by reference, and TearDown() may run
// several times within one test.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the firmware check at the local server, before a listener exists that could ask
        // for the manifest.
        setenv("QUENZA_FIRMWARE_MANIFEST_BASE", manifestServer.url("/bucket").c_str(), 1);
        RecordedCallbacks::instance().clear();
    }

    // The order matters: threads are joined first, then listeners and collectors are let go, and
    // the connection records they point to are cleared last. With no attachments left it does
    // nothing harmful, so looping tests call it at the start of each case.
    void TearDown() override {
        for (auto& attachment : attachments) {
            stop(attachment);
        }
        attachments.clear();
        std::unique_lock lock(connectionsMutex);
        connections.clear();
    }

    // Registers the connection and gives it a collecting streamer, but starts no thread. An id
    // that is still registered yields the existing record, and the new options are then ignored,
    // so a second attachment needs its own id or a TearDown() before it.
    ScriptedAttachment& attach(const std::string& protocolName, ConnectionOptions options = {},
                               const std::string& id = "00:11:22:33:44:55") {
        Connection* record = nullptr;
        {
            std::unique_lock lock(connectionsMutex);
            // The lock covers the insertion only; the pointer is used after it, which works as
            // long as the record is not erased before TearDown().
            record = &connections.try_emplace(id, "connecting", id, "Headset", options, std::thread{}, "").first->second;
        }
        ScriptedAttachment& attachment = attachments.emplace_back();
        attachment.connection = record;
        attachment.listener = std::make_shared<ScriptedListener>(makeProtocol(protocolName));
        attachment.streamer = std::make_shared<CollectingStreamer>();
        // Added before the thread starts, so the collector misses no packet and stands ahead of
        // streamers a test adds later.
        record->addStreamer(attachment.streamer);
        return attachment;
    }

    void start(ScriptedAttachment& attachment) {
        // The lambda keeps a reference to the attachment, so the element must stay where it is
        // until the thread is joined. init() holds this thread until the read loop ends.
        attachment.thread = std::thread([&attachment] { attachment.listener->init(*attachment.connection, 0); });
    }

    // Requests the stop before joining, as the read loop would otherwise go on waiting for bytes.
    // A second call is harmless: a joined thread is no longer joinable, which lets TearDown()
    // follow a test's own stop().
    void stop(ScriptedAttachment& attachment) {
        if (attachment.connection != nullptr) {
            attachment.connection->requestStop();
        }
        if (attachment.thread.joinable()) {
            attachment.thread.join();
        }
    }

    void waitForStatus(ScriptedAttachment& attachment, const std::string& status) {
        // A failed ASSERT leaves this helper only; the calling test goes on and may report further
        // failures that follow from the first.
        ASSERT_TRUE(waitUntil([&] { return attachment.connection->getStatus() == status; }))
            << "status stayed " << attachment.connection->getStatus();
    }

    // The callback recorder is shared by all connections, so the lines are filtered by device id.
    // The text shown to the user is the "content" field of the JSON.
    std::vector<std::string> statusLines(const std::string& id = "00:11:22:33:44:55") {
        std::vector<std::string> lines;
        for (const auto& call : RecordedCallbacks::instance().callsNamed("device_status_update")) {
            if (call.deviceId == id) {
                lines.push_back(nlohmann::json::parse(call.text)["content"]);
            }
        }
        return lines;
    }

    // Unlike statusLines(), this does not filter by device: with two connections attached it
    // returns the notifications of both.
    std::vector<std::pair<std::string, std::string>> notifications() {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& call : RecordedCallbacks::instance().callsNamed("notifications")) {
            const auto json = nlohmann::json::parse(call.text);
            result.emplace_back(json["type"], json["message"]);
        }
        return result;
    }

    bool logged(const std::string& message) {
        for (const auto& line : log.messages()) {
            // The whole message must match; a line that merely contains the text does not count.
            if (line == message) {
                return true;
            }
        }
        return false;
    }

    // Scripts a set-up in which each check passes but EEG is still off, so the full list of start
    // commands is sent. A test that wants a different reply calls answer() for that command again
    // afterwards.
    static void answerKr28Checks(ScriptedListener& listener) {
        // The third payload byte, index 10 of the reply, is the one that counts: 1 passes, while 2
        // or a reply too short to hold it brings the warning about another machine.
        listener.answer(GET_CONNECTED_DEVICES_COUNT_COMMAND_RFCOMM, {true, kr28Reply(0x1E, {0, 1, 1}), {}});
        listener.answer(GET_BATTERY_LEVEL_COMMAND_RFCOMM, {true, kr28Reply(0x14, {0, 85}), {}});
        // The version travels as ASCII text. It is lower than the 2.1.0 of the default manifest,
        // so the check announces an update.
        listener.answer(GET_APPLICATION_VERSION_COMMAND_RFCOMM, {true, kr28Reply(0x05, {'2', '.', '0', '.', '9'}), {}});
        // The second payload byte is the mode: 0 leads to enable_eeg, 1 skips it.
        listener.answer(GET_EEG_MODE_COMMAND_RFCOMM, {true, kr28Reply(0x49, {0, 0}), {}});
        listener.answer(ENABLE_EEG_COMMAND_RFCOMM, {true, kr28Reply(0x60, {1}), {}});
        listener.answer(GET_CLOCK_COMMAND_RFCOMM, {true, kr28Reply(0x32, {0, 0, 0, 0, 0, 0, 0}), {}});
        listener.answer(UPDATE_CLOCK_COMMAND_RFCOMM, {true, kr28Reply(0x31, {0, 0, 0, 0, 0, 0, 0}), {}});
        listener.answer(ENABLE_RAW_MODE_COMMAND_RFCOMM, {true, kr28Reply(0x41, {1}), {}});
    }

    // A KR28 whose set-up checks are answered, started and streaming.
    ScriptedAttachment& attachStreamingKr28(ConnectionOptions options = {},
                                            const std::string& id = "00:11:22:33:44:55") {
        ScriptedAttachment& a = attach(PROTOCOL_KR28, std::move(options), id);
        // Set before the start: a headset that already streams gets no start commands, so these
        // tests reach "connected" sooner and the log holds less.
        a.listener->streaming = true;
        answerKr28Checks(*a.listener);
        start(a);
        waitForStatus(a, "connected");
        return a;
    }

    testing::TempHome home;
    // Installed at TRACE because the framing tests look for trace lines such as "Buffer too small
    // for data packet".
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
    // The server's handler reads this and manifestStatus on each request, so both are declared
    // before the server and outlive it. A test changes them while no listener is running.
    std::string manifest = "{\"version\": \"2.1.0\"}";
    int manifestStatus = 200;
    testing::LoopbackHttpServer manifestServer{[this](const std::string& path) {
        // A request for another path gets a 404, so a wrongly built manifest address shows up as a
        // missing firmware check.
        if (path != "/bucket/VX/KR28_Main/kr28_main.quenza.json") {
            return testing::CannedResponse{404, "wrong path " + path, "", 0};
        }
        return testing::CannedResponse{manifestStatus, manifest, "", 0};
    }};
    // A deque, because emplace_back() leaves references to its elements valid. With a vector, a
    // second attach() could move the attachment that the first thread and the test still refer to.
    std::deque<ScriptedAttachment> attachments;
};

// Follows one undisturbed attach from the channels to "connected" and pins the exact order of
// commands, status lines and notifications, then the end of the thread after a stop.
TEST_F(ListenerTest, Kr28StandardStartSendsChecksFirmwareAndStartCommandsInOrder) {
    ScriptedAttachment& a = attach(PROTOCOL_KR28);
    answerKr28Checks(*a.listener);
    start(a);
    waitForStatus(a, "connected");
    // The status is set before its status line goes out.
    ASSERT_TRUE(waitUntil([&] {
        const auto lines = statusLines();
        return !lines.empty() && lines.back() == "Device connected";
    }));

    const std::vector<Bytes> expected{
        GET_CONNECTED_DEVICES_COUNT_COMMAND_RFCOMM, GET_BATTERY_LEVEL_COMMAND_RFCOMM,
        GET_APPLICATION_VERSION_COMMAND_RFCOMM,     GET_EEG_MODE_COMMAND_RFCOMM,
        ENABLE_EEG_COMMAND_RFCOMM,                  GET_CLOCK_COMMAND_RFCOMM,
        UPDATE_CLOCK_COMMAND_RFCOMM,                ENABLE_RAW_MODE_COMMAND_RFCOMM,
    };
    // Compares eight bytes of each command, the header up to and including the id at index 7. The
    // payload of update_clock is left out, and its length is checked separately below.
    EXPECT_EQ(a.listener->sentHeads(8), [&] {
        std::vector<Bytes> heads;
        for (const auto& command : expected) {
            heads.emplace_back(command.begin(), command.begin() + 8);
        }
        return heads;
    }());
    // Index 6 is the seventh command, update_clock: 8 header bytes and 6 payload bytes make 14.
    EXPECT_EQ(a.listener->sent()[6].size(), 14u) << "update clock carries the 6-byte payload";

    EXPECT_EQ(statusLines(), (std::vector<std::string>{
                                 "Opening command channel…",
                                 "Command channel open ✓",
                                 "Opening data channel…",
                                 "Data channel open ✓",
                                 "Checking connected-device count…",
                                 "Connected-device count OK ✓",
                                 "Checking battery level…",
                                 "Battery level OK ✓",
                                 "Checking firmware version…",
                                 "Firmware check complete ✓",
                                 "Sending start commands…",
                                 "[CMD] Sending get_eeg_mode…",
                                 "[CMD] get_eeg_mode: OK ✓",
                                 "[CMD] EEG disabled — sending enable_eeg…",
                                 "[CMD] enable_eeg: OK ✓",
                                 "[CMD] Sending get_clock / update_clock…",
                                 "[CMD] Clock sync complete ✓",
                                 "[CMD] Sending enable_raw_mode — this gates EEG data flow…",
                                 "[CMD] enable_raw_mode: OK ✓ — EEG data should now flow",
                                 "Device connected",
                             }));
    const auto firmware = RecordedCallbacks::instance().callsNamed("firmware_version_update");
    ASSERT_EQ(firmware.size(), 1u);
    EXPECT_EQ(firmware[0].text, "2.0.9");
    // The headset reports 2.0.9 and the manifest offers 2.1.0, hence the warning; it comes before
    // the message about attaching.
    EXPECT_EQ(notifications(), (std::vector<std::pair<std::string, std::string>>{
                                   {"warning", "Firmware version 2.1.0 is available"},
                                   {"info", "Attaching to device..."}}));
    EXPECT_EQ(a.connection->firmwareVersion, "2.0.9");

    stop(a);
    // stop() has joined the thread, so the last line can be read without waiting.
    EXPECT_EQ(statusLines().back(), "disconnected");
    EXPECT_TRUE(logged("Listener thread stopped."));
}

// Each case changes one reply of the normal script and lists the start commands that remain. In
// the nine-byte case kr28Reply(0x49, {0}) ends at index 8, so the mode byte at index 9 is absent
// and EEG counts as off.
TEST_F(ListenerTest, Kr28StartVariants) {
    struct Case {
        const char* name;
        std::function<void(ScriptedListener&)> script;
        std::vector<std::uint8_t> expectedIds;  // byte 7 of each command sent after the checks
    } const cases[] = {
        {"eeg mode unanswered: no enable_eeg",
         [](ScriptedListener& l) { l.answer(GET_EEG_MODE_COMMAND_RFCOMM, {false, {}, {}}); },
         {0x49, 0x32, 0x31, 0x41}},
        {"eeg already enabled",
         [](ScriptedListener& l) { l.answer(GET_EEG_MODE_COMMAND_RFCOMM, {true, kr28Reply(0x49, {0, 1}), {}}); },
         {0x49, 0x32, 0x31, 0x41}},
        {"nine-byte eeg reply counts as disabled",
         [](ScriptedListener& l) { l.answer(GET_EEG_MODE_COMMAND_RFCOMM, {true, kr28Reply(0x49, {0}), {}}); },
         {0x49, 0x60, 0x32, 0x31, 0x41}},
        {"get clock unanswered: no update",
         [](ScriptedListener& l) { l.answer(GET_CLOCK_COMMAND_RFCOMM, {false, {}, {}}); },
         {0x49, 0x60, 0x32, 0x41}},
        {"already streaming: no start commands", [](ScriptedListener& l) { l.streaming = true; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous round, whose connection used the same id; the last round is cleared
        // by the fixture itself.
        TearDown();
        RecordedCallbacks::instance().clear();
        ScriptedAttachment& a = attach(PROTOCOL_KR28);
        answerKr28Checks(*a.listener);
        // Runs after the default answers, so that the case's reply replaces the one for the same
        // command.
        c.script(*a.listener);
        start(a);
        waitForStatus(a, "connected");
        std::vector<std::uint8_t> ids;
        const auto sent = a.listener->sent();
        // Skips the first three commands, which are the device count, the battery level and the
        // version; what follows are the start commands.
        for (std::size_t i = 3; i < sent.size(); ++i) {
            ids.push_back(sent[i][7]);
        }
        EXPECT_EQ(ids, c.expectedIds);
        stop(a);
    }
}

// Checks that a doubtful or absent reply to the count and battery checks leads at most to a
// warning, and that the attach still reaches "connected". The battery limit lies between 19, which
// warns, and 20, which does not; an empty battery payload warns as well.
TEST_F(ListenerTest, Kr28AttachChecksWarnButDoNotStop) {
    struct Case {
        Answer count;
        Answer battery;
        bool countWarning;
        bool batteryWarning;
    } const cases[] = {
        {{true, kr28Reply(0x1E, {0, 0, 2}), {}}, {true, kr28Reply(0x14, {0, 19}), {}}, true, true},
        {{true, kr28Reply(0x1E, {0, 0}), {}}, {true, kr28Reply(0x14, {0, 20}), {}}, true, false},
        {{false, {}, {}}, {false, {}, {}}, false, false},
        {{true, kr28Reply(0x1E, {0, 0, 1}), {}}, {true, kr28Reply(0x14, {}), {}}, false, true},
    };
    for (const auto& c : cases) {
        TearDown();
        RecordedCallbacks::instance().clear();
        ScriptedAttachment& a = attach(PROTOCOL_KR28);
        answerKr28Checks(*a.listener);
        a.listener->answer(GET_CONNECTED_DEVICES_COUNT_COMMAND_RFCOMM, c.count);
        a.listener->answer(GET_BATTERY_LEVEL_COMMAND_RFCOMM, c.battery);
        start(a);
        waitForStatus(a, "connected");
        const auto lines = statusLines();
        const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
        EXPECT_EQ(has("⚠ Headset is connected to another machine"), c.countWarning);
        // A check ends in either its warning or its OK line. An unanswered check counts as OK, as
        // the case with two missing replies shows.
        EXPECT_EQ(has("Connected-device count OK ✓"), !c.countWarning);
        EXPECT_EQ(has("⚠ Battery level is low"), c.batteryWarning);
        EXPECT_EQ(has("Battery level OK ✓"), !c.batteryWarning);
        stop(a);
    }
}

// A metrics session over BLE skips the device, battery and firmware checks and sends its own three
// commands. It also covers the branch of the read loop that turns contact records into packets.
TEST_F(ListenerTest, MetricsOverBleSkipsChecksAndStartsTheSession) {
    ConnectionOptions options;
    options.connectionType = ConnectionType::BLE;
    options.sessionType = SessionType::Metrics;
    ScriptedAttachment& a = attach(PROTOCOL_KR28, options);
    const Bytes ack{0x09, 0x9A, 0x03, 0x00, 0xF1};
    // No clock reply on purpose: the start has to go on without the time sync, which the status
    // line checked below confirms.
    a.listener->answer(GET_CLOCK_COMMAND_BLE, {false, {}, {}});
    a.listener->answer(SET_CALIBRATION_COMMAND, {true, ack, {}});
    a.listener->answer(START_SESSION_COMMAND, {true, ack, {}});
    start(a);
    waitForStatus(a, "connected");
    EXPECT_EQ(a.listener->sent(), (std::vector<Bytes>{GET_CLOCK_COMMAND_BLE, SET_CALIBRATION_COMMAND, START_SESSION_COMMAND}));
    const auto lines = statusLines();
    // Index 4 is the fifth line; the four lines about opening the two channels come first.
    EXPECT_EQ(lines[4], "Metric session: skipping Raw validate commands");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[CMD] Clock GET timed out — proceeding without sync"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[CMD] start_session: OK — P2 data flowing"), lines.end());
    EXPECT_TRUE(logged("Skipping firmware version command (not supported for this connection type)"));

    // Contact levels arrive as six-byte records in the stream.
    a.listener->deliver({0x09, 0x9A, 0x03, 0xE1, 0x05, 0x03});
    // Six bytes are far fewer than the 63 of a KR28 frame, so this packet can come only from the
    // sensor-quality branch, which runs before the frame size is checked.
    ASSERT_TRUE(waitUntil([&] { return a.streamer->count() == 1; }));
    const auto data = a.streamer->snapshot()[0]->toPacketData();
    EXPECT_EQ(std::get<std::string>(data.at("packetType")), "sensorQuality");
}

// Covers a command channel that stays shut and, for three protocols, a data channel that does. In
// each case the attach ends as "failed", with an error notification and no command sent.
TEST_F(ListenerTest, ChannelsThatDoNotOpenFailTheAttach) {
    struct Case {
        const char* protocol;
        bool commandOpens;
        const char* logLine;
    } const cases[] = {
        {PROTOCOL_KR28, false, "Command channel connection could not be established"},
        {PROTOCOL_KR28, true, "Raw data channel connection could not be established"},
        {PROTOCOL_TOLVAR, true, "Tolvar/Pexa protocol: Data channel could not be established"},
        {PROTOCOL_PEXA, true, "Tolvar/Pexa protocol: Data channel could not be established"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        TearDown();
        RecordedCallbacks::instance().clear();
        log.clear();
        ScriptedAttachment& a = attach(c.protocol);
        a.listener->commandChannelOpens = c.commandOpens;
        a.listener->dataChannelOpens = false;
        // init returns by itself: no read loop waits for a detach.
        a.listener->init(*a.connection, 0);
        EXPECT_EQ(a.connection->getStatus(), "failed");
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_EQ(statusLines().back(), "connection failed");
        EXPECT_EQ(notifications().back(), (std::pair<std::string, std::string>{"error", DETACH_AND_TRY_AGAIN_ERROR}));
        EXPECT_TRUE(a.listener->sent().empty());
        // Late bytes from the transport are dropped, not queued.
        a.listener->deliver(Bytes(100, 0xAA));
        // init() has returned, but the queue belongs to the connection and is guarded by this
        // mutex, so the test takes it too.
        std::lock_guard lock(a.connection->rawDataMutex);
        EXPECT_TRUE(a.connection->rawDataQueue.empty());
    }
}

TEST_F(ListenerTest, DetachDuringSetUpOpensNothingMore) {
    ScriptedAttachment& a = attach(PROTOCOL_KR28);
    answerKr28Checks(*a.listener);
    // Requests the stop from inside the set-up, right after the command channel opened. That fixes
    // the moment of the detach without a second thread and without timing.
    a.listener->onCommandChannelOpen = [](Connection& connection) { connection.requestStop(); };
    a.listener->init(*a.connection, 0);  // returns without anyone joining it
    // Zero calls show that the stop is noticed before the data channel is attempted, not just
    // before the start commands.
    EXPECT_EQ(a.listener->dataChannelOpenCalls, 0);
    EXPECT_TRUE(a.listener->sent().empty());
    // The status must not pass through "connected" at the end of a set-up that was stopped; the
    // last status line is "disconnected".
    EXPECT_NE(a.connection->getStatus(), "connected");
    EXPECT_EQ(statusLines().back(), "disconnected");
    a.listener->deliver(Bytes(10, 1));
    std::lock_guard lock(a.connection->rawDataMutex);
    EXPECT_TRUE(a.connection->rawDataQueue.empty());
}

// With this protocol replies come in the same stream as the data frames, so they pass through
// processReadBytes and the event bus instead of being returned by the send call. The third part of
// each scripted answer lists the blocks to deliver.
TEST_F(ListenerTest, TolvarCommandsAndRepliesShareTheDataChannel) {
    ScriptedAttachment& a = attach(PROTOCOL_TOLVAR);
    // The headset answers in its data stream: update clock, then the clock the
    // handler asks for, and the battery level, each split awkwardly.
    const Bytes clockReply{0xF6, 0x02, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00};
    // The first block is a lone 0xF6: the loop has to keep it until 01 F1 completes the three-byte
    // reply.
    a.listener->answer(UPDATE_CLOCK_COMMAND_TOLVAR, {true, {}, {{0xF6}, {0x01, 0xF1}}});
    // The cut after four bytes falls inside the payload. Four zero bytes and then 3C 00, which is
    // 60 with the low byte first, are expected to read as 1970-01-01 01:00:00 (UTC+1).
    a.listener->answer(GET_CLOCK_COMMAND_TOLVAR, {true, {}, {{clockReply.begin(), clockReply.begin() + 4},
                                                             {clockReply.begin() + 4, clockReply.end()}}});
    // Three head bytes and the float make seven; the split after five cuts the float in half.
    const Bytes battery = floatReply({0xF6, 0x05, 0xF1}, 87.5f);
    a.listener->answer(GET_BATTERY_LEVEL_COMMAND_TOLVAR, {true, {}, {{battery.begin(), battery.begin() + 5},
                                                                     {battery.begin() + 5, battery.end()}}});
    start(a);
    waitForStatus(a, "connected");
    // The level is asked for by a separate polling thread, so it may arrive some time after the
    // status has become "connected".
    ASSERT_TRUE(waitUntil([] { return !RecordedCallbacks::instance().callsNamed("battery_level_update").empty(); }));
    const auto level = RecordedCallbacks::instance().callsNamed("battery_level_update")[0];
    EXPECT_EQ(level.deviceId, "00:11:22:33:44:55");
    EXPECT_FLOAT_EQ(level.number, 87.5f);
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [type, message] : notifications()) {
            if (message == "Get clock response: 1970-01-01 01:00:00 (UTC+1)") {
                return true;
            }
        }
        return false;
    }));
    const auto heads = a.listener->sentHeads(2);
    // Exactly one: the reply to update_clock makes the handler ask for the clock, and the clock's
    // own reply must not start another round.
    EXPECT_EQ(std::count(heads.begin(), heads.end(), GET_CLOCK_COMMAND_TOLVAR), 1);
    for (const auto& command : a.listener->sent()) {
        // The second byte tells the commands apart here. update_clock is 2 command bytes and 6
        // payload bytes, 8 in all.
        if (command[1] == UPDATE_CLOCK_COMMAND_TOLVAR[1]) {
            EXPECT_EQ(command.size(), 8u) << "update clock carries the 6-byte payload";
        }
    }

    // The poll repeats after its pause.
    ASSERT_TRUE(waitUntil([&] {
        const auto now = a.listener->sentHeads(2);
        return std::count(now.begin(), now.end(), GET_BATTERY_LEVEL_COMMAND_TOLVAR) >= 2;
    }));
    stop(a);
    // This reference is the last one once the read thread has been joined, so the listener is
    // destroyed here and the log line is there when the next check runs.
    a.listener.reset();  // stops and joins the polling thread
    EXPECT_TRUE(logged("Battery polling thread joined"));
}

// Both listeners publish the same event on one process-wide bus. The connection passed along with
// the reply has to keep a handler from acting on the other headset's bytes.
TEST_F(ListenerTest, RepliesReachOnlyTheirOwnConnection) {
    ScriptedAttachment& first = attach(PROTOCOL_TOLVAR, {}, "AA:AA:AA:AA:AA:01");
    ScriptedAttachment& second = attach(PROTOCOL_PEXA, {}, "AA:AA:AA:AA:AA:02");
    const Bytes updateReply{0xF6, 0x01, 0xF1};
    first.listener->answer(UPDATE_CLOCK_COMMAND_TOLVAR, {true, {}, {updateReply}});
    second.listener->answer(UPDATE_CLOCK_COMMAND_TOLVAR, {true, {}, {updateReply}});
    // Only the second headset answers the battery poll, so a level reported under the first one's
    // id would prove that a reply crossed over.
    second.listener->answer(GET_BATTERY_LEVEL_COMMAND_TOLVAR, {true, {}, {floatReply({0xF6, 0x05, 0xF1}, 42.0f)}});
    start(first);
    start(second);
    waitForStatus(first, "connected");
    waitForStatus(second, "connected");
    ASSERT_TRUE(waitUntil([] { return !RecordedCallbacks::instance().callsNamed("battery_level_update").empty(); }));
    // Waits for both clock requests before stopping, because the count of exactly one is checked
    // again after the threads are joined.
    ASSERT_TRUE(waitUntil([&] {
        const auto a = first.listener->sentHeads(2);
        const auto b = second.listener->sentHeads(2);
        return std::count(a.begin(), a.end(), GET_CLOCK_COMMAND_TOLVAR) == 1 &&
               std::count(b.begin(), b.end(), GET_CLOCK_COMMAND_TOLVAR) == 1;
    }));
    stop(first);
    stop(second);
    for (const auto& call : RecordedCallbacks::instance().callsNamed("battery_level_update")) {
        EXPECT_EQ(call.deviceId, "AA:AA:AA:AA:AA:02");
    }
    // Each update reply made exactly its own handler ask for the clock once.
    for (auto* listener : {first.listener.get(), second.listener.get()}) {
        // Two requests on one listener would mean that it also reacted to the other connection's
        // reply.
        const auto heads = listener->sentHeads(2);
        EXPECT_EQ(std::count(heads.begin(), heads.end(), GET_CLOCK_COMMAND_TOLVAR), 1);
    }
}

// Walks the framing through its difficult inputs in turn: a frame split over blocks, stray bytes,
// a bad checksum and random noise. After each of them a proper frame must still come through.
TEST_F(ListenerTest, FramingAcrossBlocksAndGarbage) {
    ScriptedAttachment& a = attachStreamingKr28();
    log.clear();
    const Bytes frame1 = testing::FrameBuilder::kr28().counter(1).build();
    const Bytes frame2 = testing::FrameBuilder::kr28().counter(2).build();
    // 20 + 20 + 23 = 63, the size of a KR28 frame. The first two blocks leave 20 and then 40 bytes
    // pending, which are the numbers in the two log lines.
    a.listener->deliverSplit(frame1, {20, 20, 23});
    ASSERT_TRUE(waitUntil([&] { return a.streamer->count() == 1; }));
    EXPECT_TRUE(logged("Buffer too small for data packet. Need 63, have 20"));
    EXPECT_TRUE(logged("Buffer too small for data packet. Need 63, have 40"));

    // Stray bytes and a frame that fails its checks lose one byte each time.
    Bytes noisy{0x01, 0x02, 0x03};
    // Starts with a proper sync byte and fails later, at the checksum, so it reaches
    // processPacket() instead of being skipped as a stray byte.
    Bytes broken = testing::FrameBuilder::kr28().counter(2).checksumOffBy(1).build();
    noisy.insert(noisy.end(), broken.begin(), broken.end());
    noisy.insert(noisy.end(), frame2.begin(), frame2.end());
    a.listener->deliver(noisy);
    ASSERT_TRUE(waitUntil([&] { return a.streamer->count() == 2; }));
    const auto messages = log.messages();
    // At least three, for the stray bytes 01 02 03; the rest of the broken frame adds more, since
    // it is discarded byte by byte after its sync byte has gone.
    EXPECT_GE(std::count(messages.begin(), messages.end(), "Buffer doesn't start with data sync byte, discarding 1 byte"), 3);
    // One failure: the frame is tried once at its sync byte and not again at the bytes behind it.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Failed to process data packet; discarding sync byte"), 1);

    // Random noise never stops the loop; a frame after it still decodes.
    std::mt19937 random(7);
    for (int block = 0; block < 200; ++block) {
        // Lengths from 0 to 96, so blocks fall on both sides of the frame size.
        Bytes bytes(random() % 97);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        a.listener->deliver(bytes);
    }
    // Noise may still be in the queue, and a piece of it could pass as a packet, so the test asks
    // for more than this count and not for an exact one.
    const std::size_t before = a.streamer->count();
    // More zeros than a frame is long. A frame that seems to begin at the end of the noise takes
    // its missing bytes, 62 at most, from here and not from the real frame behind it.
    const Bytes resync(200, 0x00);
    a.listener->deliver(resync);
    a.listener->deliver(testing::FrameBuilder::kr28().counter(9).build());
    ASSERT_TRUE(waitUntil([&] { return a.streamer->count() > before; }));
    stop(a);
}

// Noise of sync bytes fails a frame check at every byte. The log keeps a few
// of those lines a second and the number of the others, not a line per byte.
TEST_F(ListenerTest, SyncByteNoiseLogsAFewCheckLinesASecondAndCountsTheRest) {
    const struct {
        const char* protocol;
        Bytes frame;
        std::string checkLine;
    } cases[] = {
        {PROTOCOL_TOLVAR, testing::FrameBuilder::tolvar().build(),
         "Invalid data length byte. Expected: 74 (0x74), Got: 170 (0x170)"},
        {PROTOCOL_PEXA, testing::FrameBuilder::pexa().build(), "Invalid data length byte."},
    };
    // Each noise byte is a sync byte followed by another one where the length byte belongs. Even
    // the last one fails, as the frame behind it begins with the same value, so exactly NOISE
    // checks fail.
    constexpr long NOISE = 20'000;
    const std::string leftOutPrefix = "Left out of the log: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        // The two rounds have no TearDown() between them, so each uses its own device id; with the
        // same id the second would get the first one's record.
        ScriptedAttachment& a =
            attach(c.protocol, {}, std::string("00:11:22:33:44:") + (c.protocol == PROTOCOL_PEXA ? "02" : "01"));
        start(a);
        waitForStatus(a, "connected");
        log.clear();
        // Taken before the bytes are delivered, so the measured time covers all the logging and
        // the limit below is not too strict.
        const auto began = std::chrono::steady_clock::now();
        a.listener->deliver(Bytes(NOISE, 0xAA));
        // Every noise byte is looked at once the frame behind it has come.
        a.listener->deliver(c.frame);
        ASSERT_TRUE(waitUntil([&] { return a.streamer->count() >= 1; }));
        // Rounded down to whole seconds, which is why the limit below adds one: a run of 0.4 s
        // counts as 0 and allows 10 lines.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        stop(a);
        a.listener.reset();  // the protocol goes with it and logs the count it still holds

        long shown = 0;
        long leftOut = 0;
        for (const auto& line : log.lines()) {
            if (line.level != LogLevel::INFO) {
                continue;
            }
            if (line.message == c.checkLine) {
                ++shown;
            } else if (line.message.rfind(leftOutPrefix, 0) == 0) {
                std::size_t digits = 0;
                // stol() stores in `digits` how many characters it read, so the rest of the line
                // can be compared. "19990 more frame check failures" adds 19990 and leaves the
                // text from index 5 on.
                leftOut += std::stol(line.message.substr(leftOutPrefix.size()), &digits);
                EXPECT_EQ(line.message.substr(leftOutPrefix.size() + digits), " more frame check failures");
            }
        }
        EXPECT_GE(shown, 1);
        EXPECT_LE(shown, 10 * (seconds.count() + 1));
        // Nothing may go missing between the two numbers: 10 lines shown need 19990 counted as
        // left out, over however many summary lines.
        EXPECT_EQ(shown + leftOut, NOISE);
    }
}

// The headset is asked for its version only after the manifest has yielded one. Besides status
// 200, the text has to match in form: the same JSON without the space after the colon gives no
// version here.
TEST_F(ListenerTest, FirmwareManifestOnlyFromAGoodAnswer) {
    struct Case {
        int status;
        std::string manifest;
        bool asksHeadset;
    } const cases[] = {
        {200, "{\"version\": \"2.1.0\"}", true},
        {404, "{\"version\": \"2.1.0\"}", false},
        {200, "{\"version\":\"2.1.0\"}", false},
        {200, "", false},
    };
    for (const auto& c : cases) {
        TearDown();
        RecordedCallbacks::instance().clear();
        log.clear();
        // Set after TearDown() has joined the old listener and before the new one starts, so no
        // request reads the two values while they change.
        manifestStatus = c.status;
        manifest = c.manifest;
        ScriptedAttachment& a = attach(PROTOCOL_KR28);
        answerKr28Checks(*a.listener);
        start(a);
        waitForStatus(a, "connected");
        const auto heads = a.listener->sentHeads(8);
        const Bytes versionHead(GET_APPLICATION_VERSION_COMMAND_RFCOMM.begin(), GET_APPLICATION_VERSION_COMMAND_RFCOMM.end());
        // The count is 0 or 1: without a usable manifest there is nothing to compare with, and the
        // version command is not sent at all.
        EXPECT_EQ(std::count(heads.begin(), heads.end(), versionHead), c.asksHeadset ? 1 : 0) << c.status << c.manifest;
        const auto lines = statusLines();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "Firmware check complete ✓") != lines.end(), c.asksHeadset);
        // This line depends on the status alone. It appears for the empty text as well, although
        // no version comes out of it.
        EXPECT_EQ(logged("Firmware info fetched successfully from S3!"), c.status == 200);
        stop(a);
    }
}

}  // namespace
}  // namespace quenza

namespace quenza {
namespace {

// Calls the session commands directly, without a connection or a thread. In the replies index 4 is
// F1 for success and F0 for refusal; the last-session reply adds a flag at index 5 and a two-byte
// id, so it needs eight bytes, and seven count as a failure.
TEST_F(ListenerTest, SessionCommandsAndTheirAcknowledgements) {
    const Bytes ack{0x09, 0x9A, 0x03, 0x3C, 0xF1};
    struct Case {
        const char* name;
        Answer lastSession;
        Answer deletion;
        bool result;
        std::size_t commands;
    } const cases[] = {
        {"nothing stored", {true, {0x09, 0x9A, 0x03, 0x3C, 0xF1, 0x00, 0x12, 0x34}, {}}, {}, true, 1},
        {"stored and deleted", {true, {0x09, 0x9A, 0x03, 0x3C, 0xF1, 0x01, 0x12, 0x34}, {}}, {true, ack, {}}, true, 2},
        {"stored, deletion refused",
         {true, {0x09, 0x9A, 0x03, 0x3C, 0xF1, 0x01, 0x12, 0x34}, {}},
         {true, {0x09, 0x9A, 0x03, 0x3E, 0xF0}, {}},
         false,
         2},
        {"short reply", {true, {0x09, 0x9A, 0x03, 0x3C, 0xF1, 0x01, 0x12}, {}}, {}, false, 1},
        {"no answer", {false, {}, {}}, {}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedListener listener(makeProtocol(PROTOCOL_KR28));
        listener.answer(GET_LAST_SESSION_ID_COMMAND, c.lastSession);
        // Scripted under the header alone, while the command that is sent carries the session id
        // behind it.
        listener.answer(DELETE_SESSION_COMMAND_HEADER, c.deletion);
        EXPECT_EQ(listener.deleteLastSession(), c.result);
        const auto sent = listener.sent();
        // One command means that deletion was not attempted: nothing was stored, or the first
        // reply was short or absent.
        ASSERT_EQ(sent.size(), c.commands);
        if (c.commands == 2) {
            // The id bytes 12 34 are copied from the end of the first reply, in the same order,
            // behind the four header bytes.
            EXPECT_EQ(sent[1], (Bytes{0x09, 0x9A, 0x03, 0x3E, 0x12, 0x34}));
        }
    }

    // A fresh listener with nothing scripted, so the first stop command goes unanswered and must
    // return false.
    ScriptedListener listener(makeProtocol(PROTOCOL_KR28));
    EXPECT_FALSE(listener.sendStopSessionCommand()) << "unanswered";
    listener.answer(STOP_SESSION_COMMAND, {true, {0x09, 0x9A, 0x03, 0x36, 0xF0}, {}});
    EXPECT_FALSE(listener.sendStopSessionCommand());
    listener.answer(STOP_SESSION_COMMAND, {true, {0x09, 0x9A, 0x03, 0x36, 0xF1}, {}});
    EXPECT_TRUE(listener.sendStopSessionCommand());
    EXPECT_TRUE(logged("stop_session ACK: success"));
    EXPECT_TRUE(logged("stop_session ACK: failed"));
}

// Calls sendStartCommands() directly on a connection that is already "stopped". The session turns
// to "failed" and not a single command goes out.
TEST_F(ListenerTest, StoppedKr28SessionIsNotStarted) {
    ScriptedAttachment& a = attach(PROTOCOL_KR28);
    a.connection->setStatus("stopped");
    a.listener->sendStartCommands(*a.connection);
    EXPECT_EQ(a.connection->getStatus(), "failed");
    EXPECT_TRUE(a.listener->sent().empty());
    EXPECT_TRUE(logged("Session is stopped. Not starting connection."));
}

TEST_F(ListenerTest, StreamerFailuresDoNotStopTheOthers) {
    // Fails on each packet with a known text, which the log check below looks for.
    class Throwing final : public Streamer {
    public:
        Throwing() : Streamer("Throwing", {}) {}
        void handlePacket(const std::shared_ptr<Packet>&) override { throw std::runtime_error("disk full"); }
        void flush() override {}
    };
    ScriptedAttachment& a = attach(PROTOCOL_KR28);
    // Replace the list: a throwing streamer first, the collector after it.
    a.connection->editStreamers(
        [](StreamerList& list) { list.insert(list.begin(), std::make_shared<Throwing>()); });
    // No thread is running, so the packet is handed out on the test's own thread and the result
    // can be checked at once. The packet may be null because the throwing streamer does not look
    // at it and the collector is only asked for its count.
    Listener::handlePacketWithStreamers(nullptr, *a.connection);
    // The collector stands behind the throwing streamer, so a count of 1 shows that the walk went
    // on after the exception.
    EXPECT_EQ(a.streamer->count(), 1u);
    EXPECT_TRUE(logged("Exception in streamer->handlePacket: disk full"));
}

// Notes how the read loop calls it: "packet" (handlePacket), "burst packet"
// and "end"; the `blockAt`-th burst packet waits in the call until release().
class BurstRecorder final : public Streamer {
public:
    // With the default 0 no call blocks, because the counter is raised before it is compared and
    // so starts at 1.
    explicit BurstRecorder(int blockAt = 0) : Streamer("BurstRecorder", {}), blockAt_(blockAt) {}
    // The read loop is expected to use handleBurstPacket(), so a "packet" entry in the list would
    // make the comparisons fail.
    void handlePacket(const std::shared_ptr<Packet>&) override { note("packet"); }
    void handleBurstPacket(const std::shared_ptr<Packet>&) override {
        std::unique_lock lock(mutex_);
        // Noted before the wait, so the blocked packet is already in the list while the loop is
        // held.
        events_.push_back("burst packet");
        if (++burstPackets_ == blockAt_) {
            blocked_ = true;
            changed_.notify_all();
            // Waiting gives the mutex back, so the test can call events() and release() meanwhile,
            // while the read loop stays inside this call and new blocks pile up in the queue. A
            // test must call release() before it joins the loop, or the join does not return.
            changed_.wait(lock, [&] { return released_; });
        }
    }
    void endBurst() override { note("end"); }
    void flush() override {}

    // Returns a copy made under the lock, as the read loop may add entries while the test
    // compares.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Gives up after 10 seconds and returns false, so a loop that does not reach the packet fails
    // the test instead of hanging it.
    bool waitUntilBlocked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_; });
    }
    // The flag stays set, so a release that comes before the wait is not lost.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void note(const char* event) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event);
    }

    const int blockAt_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    int burstPackets_ = 0;
    bool blocked_ = false;
    bool released_ = false;
};

// Builds `count` frames with consecutive counters as one block. Channel 1 repeats the counter,
// which makes the samples distinct. A test carries on where its last block ended, as in (1, 2),
// (3, 1), (4, 2), so the stream has no gap.
Bytes kr28Frames(std::uint8_t firstCounter, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        const auto counter = static_cast<std::uint8_t>(firstCounter + i);
        const Bytes frame = testing::FrameBuilder::kr28().counter(counter).channel(1, counter).build();
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// The entries expected for one whole burst: burst(2) is "burst packet", "burst packet", "end".
std::vector<std::string> burst(std::size_t packets) {
    std::vector<std::string> events(packets, "burst packet");
    events.emplace_back("end");
    return events;
}

// Joins the entries of bursts that follow one another. `first` is taken by value and extended, so
// the caller's list is not changed.
std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(ListenerTest, TheBlocksTakenUntilTheQueueIsFoundEmptyAreOneBurstEndedBeforeTheLoopWaits) {
    ScriptedAttachment& a = attachStreamingKr28();
    // Blocks on the very first packet, which keeps the loop inside block one while the next two
    // blocks are queued.
    auto recorder = std::make_shared<BurstRecorder>(1);
    a.connection->addStreamer(recorder);

    // Blocks queued while the loop is busy with the first join its burst.
    a.listener->deliver(kr28Frames(1, 2));
    ASSERT_TRUE(recorder->waitUntilBlocked());
    a.listener->deliver(kr28Frames(3, 1));
    a.listener->deliver(kr28Frames(4, 2));
    recorder->release();
    // Six entries are the 2 + 1 + 2 packets of the three blocks and a single "end".
    ASSERT_TRUE(waitUntil([&] { return recorder->events().size() == 6; }));
    // Leaves time for a surplus entry, such as a second "end", to show up before the exact
    // comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->events(), burst(5));

    // Once found empty, the next block is a burst of its own, ended with no
    // byte after it.
    a.listener->deliver(kr28Frames(6, 1));
    ASSERT_TRUE(waitUntil([&] { return recorder->events().size() == 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->events(), burst(5) + burst(1));
    // The collector was attached all along and got the same 5 + 1 packets.
    EXPECT_EQ(a.streamer->count(), 6u);
    stop(a);
    EXPECT_EQ(recorder->events(), burst(5) + burst(1)) << "no burst is open at the stop";
}

// The stop arrives while a block of three is being handled and another of two is waiting. The
// burst is then ended by the loop's way out and not by an empty queue.
TEST_F(ListenerTest, AStopDuringABurstEndsItWhenTheLoopEnds) {
    ScriptedAttachment& a = attachStreamingKr28();
    auto recorder = std::make_shared<BurstRecorder>(1);
    a.connection->addStreamer(recorder);

    a.listener->deliver(kr28Frames(1, 3));
    ASSERT_TRUE(recorder->waitUntilBlocked());
    a.listener->deliver(kr28Frames(4, 2));
    // Requested before the release, so the flag is already set when the loop comes back for its
    // next block and the two queued frames stay unread.
    a.connection->requestStop();
    recorder->release();
    stop(a);
    // The block in hand is framed to its end; the one queued behind it is not read.
    EXPECT_EQ(recorder->events(), burst(3));
}

// The read loop with a real LSL streamer and an inlet in this process.
class ListenerLslTest : public ListenerTest {
protected:
    static constexpr std::size_t KR28_LSL_CHANNELS = 16;

    // The loopback settings and the channel count are in place before the reader is made from the
    // watched library, so nothing here uses LSL with other settings.
    void SetUp() override {
        ListenerTest::SetUp();
        testing::useLoopbackOnlyLsl(home);
        watched.setChannels(KR28_LSL_CHANNELS);
        reader.emplace(watched.library());
    }
    void TearDown() override {
        // Comes first, for a test that ended early with closes still held: the base TearDown()
        // joins the read thread, and that thread may be the one closing the stream.
        watched.releaseCloses();
        inlet.reset();
        ListenerTest::TearDown();
    }

    // Attaches a KR28 whose streamers are the LSL streamer and then
    // `recorder`, and settles the inlet with marker samples.
    ScriptedAttachment& attachWithLsl(std::shared_ptr<BurstRecorder> recorder) {
        ScriptedAttachment& a = attachStreamingKr28(lslOptions(), deviceId);
        // A long cap: a machine that pauses the loop never splits a chunk.
        auto lsl = std::make_shared<LSLStreamer>(
            makeStreamInfo(*a.connection, *makeProtocol(PROTOCOL_KR28), watched.library()), *a.connection, 30.0);
        // The inlet and the marker rely on this width, so a different count is reported here and
        // not as missing samples later.
        EXPECT_EQ(lsl->channelCount(), KR28_LSL_CHANNELS);
        inlet.emplace(*reader, watched.library(), deviceId);
        bool settled = false;
        // Samples pushed before the inlet is connected are lost, so the marker is sent again until
        // it arrives: at most 200 tries of 0.05 s, about 10 s.
        for (int attempt = 0; attempt < 200 && !settled; ++attempt) {
            lsl->handlePacket(markerPacket());
            settled = inlet->pull(KR28_LSL_CHANNELS, 0.05) == marker;
        }
        EXPECT_TRUE(settled) << "no sample reached the inlet";
        // Joins the connection only now, so the marker calls above cannot run at the same time as
        // the read loop. It stands ahead of the recorder: when that blocks on packet n, the LSL
        // streamer already has packet n.
        a.connection->addStreamer(lsl);
        a.connection->addStreamer(recorder);
        // Forgets what the markers caused, so the events a test compares come from its own burst.
        watched.clear();
        return a;
    }
    static ConnectionOptions lslOptions() {
        ConnectionOptions options;
        options.enableLsl = true;
        options.lslStreamName = "QuenzaReadLoop";
        return options;
    }
    std::shared_ptr<Packet> markerPacket() const { return testing::samplePacket(marker); }
    // The next `count` samples other than markers, each within 5 s.
    std::vector<std::vector<float>> received(std::size_t count) {
        std::vector<std::vector<float>> samples;
        while (samples.size() < count) {
            auto sample = inlet->pull(KR28_LSL_CHANNELS, 5.0);
            // An empty sample means that 5 seconds passed without one. The shorter list is
            // returned, and the caller's comparison fails instead of waiting on.
            if (sample.empty()) {
                break;
            }
            // Several markers may have been sent before the first was seen, so leftovers can still
            // arrive ahead of the real samples.
            if (sample != marker) {
                samples.push_back(std::move(sample));
            }
        }
        return samples;
    }
    // What the collecting streamer got, as LSL samples.
    static std::vector<std::vector<float>> collected(const ScriptedAttachment& a, std::size_t from, std::size_t count) {
        std::vector<std::vector<float>> samples;
        const auto packets = a.streamer->snapshot();
        // Stops at the end of the snapshot when fewer packets came, so a shortfall shows up as a
        // difference in the comparison.
        for (std::size_t i = from; i < from + count && i < packets.size(); ++i) {
            samples.push_back(packets[i]->toLSL());
        }
        return samples;
    }

    testing::WatchedLsl& watched = testing::WatchedLsl::instance();
    // Optional, because it can be built only in SetUp(), after the loopback settings are made.
    std::optional<testing::LslReader> reader;
    std::optional<testing::Inlet> inlet;
    // The ending is a random number from 10 to 99, so it always has two digits: 47 % 90 + 10 gives
    // 57. Test processes running side by side then rarely look for the same stream.
    const std::string deviceId = "00:11:22:33:44:" + std::to_string(std::random_device{}() % 90 + 10);
    // A value that the burst frames, whose counters are small, are not expected to produce, so
    // markers can be told from real samples.
    const std::vector<float> marker = std::vector<float>(KR28_LSL_CHANNELS, -1000.0f);
};

TEST_F(ListenerLslTest, ABurstReachesTheInletWholeAsOneChunkWithNoByteAfterIt) {
    ScriptedAttachment& a = attachWithLsl(std::make_shared<BurstRecorder>());
    a.listener->deliver(kr28Frames(1, 5));
    const auto samples = received(5);
    // The collector stands ahead of the LSL streamer, so once the samples have reached the inlet
    // its count is complete and needs no wait.
    ASSERT_EQ(a.streamer->count(), 5u);
    EXPECT_EQ(samples, collected(a, 0, 5));
    // A single entry shows that the five samples were kept until the burst ended and then pushed
    // together; the loop got no further byte that could have triggered it.
    EXPECT_EQ(watched.events(), (std::vector<std::string>{"chunk 5"}));
    stop(a);
}

// The stop falls on the third packet of five. The block is still framed to its end, so the LSL
// streamer keeps five samples and pushes them when the loop's exit ends the burst.
TEST_F(ListenerLslTest, AStopDuringABurstDeliversWhatTheLslStreamerKept) {
    auto recorder = std::make_shared<BurstRecorder>(3);
    ScriptedAttachment& a = attachWithLsl(recorder);
    a.listener->deliver(kr28Frames(1, 5));
    ASSERT_TRUE(recorder->waitUntilBlocked());
    a.connection->requestStop();
    recorder->release();
    // Joins the loop, so the push has happened before the events are compared.
    stop(a);
    EXPECT_EQ(watched.events(), (std::vector<std::string>{"chunk 5"}));
    EXPECT_EQ(received(5), collected(a, 0, 5));
}

// Removes the LSL streamer in the middle of a burst. It gets no endBurst(), so what it kept has to
// go out when it is destroyed.
TEST_F(ListenerLslTest, ARemovalDuringABurstDeliversWhatTheLslStreamerKept) {
    auto recorder = std::make_shared<BurstRecorder>(3);
    ScriptedAttachment& a = attachWithLsl(recorder);
    a.listener->deliver(kr28Frames(1, 5));
    ASSERT_TRUE(recorder->waitUntilBlocked());
    // Taken out while the read loop walks the list that holds it: the loop
    // lets it go last, after the third packet, and it pushes what it kept.
    watched.holdCloses();
    // The returned list is a temporary and gone after this statement, so the test does not keep
    // the streamer alive and the read loop holds the last reference.
    EXPECT_EQ(a.connection->removeStreamersNamed(LSL_STREAMER_NAME).size(), 1u);
    recorder->release();
    // Three samples, because the recorder blocks on the third packet after the LSL streamer has
    // taken it; packets four and five are handed to a list without it.
    EXPECT_TRUE(watched.waitForEvents({"chunk 3", "close"})) << ::testing::PrintToString(watched.events());
    // Read while the close is still held, since samples not yet pulled could be lost once the
    // stream is gone.
    EXPECT_EQ(received(3), collected(a, 0, 3));
    watched.releaseCloses();
    // Five packets and one "end": the removal does not disturb the burst for the streamers that
    // stay.
    ASSERT_TRUE(waitUntil([&] { return recorder->events().size() == 6; }));
    stop(a);
}

}  // namespace
}  // namespace quenza
