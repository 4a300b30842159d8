/*
 * Publishes command replies on the event bus and checks what a handler does with them, seen
 * through the commands it sends back, the recorded frontend callbacks and the captured log. One
 * table-driven test runs each reply through a fresh handler. The other tests cover whose replies
 * are taken and what destruction does during a delivery. The recorders are shared instances, so
 * tests that read them reset them first.
 */
#include "device/engine/command_event_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "device/engine/event_bus.hpp"
#include "device/base/headset_commands.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/protocol_names.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/recording_callbacks.hpp"

namespace quenza {
namespace {

using testing::RecordedCallbacks;
using testing::RecordingLogger;

// Appends the level's IEEE 754 bits to a three-byte header, lowest byte first. For 87.5 the bits
// are 0x42AF0000, so the reply ends in 00 00 AF 42. Copying bits also lets NaN and infinity
// through unchanged.
Bytes batteryReply(std::uint8_t status, float level) {
    Bytes reply{0xF6, 0x05, status};
    const auto bits = std::bit_cast<std::uint32_t>(level);
    for (int i = 0; i < 4; ++i) {
        reply.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return reply;
}

// Sent commands, battery update and notification are checked exactly, so an empty or null value
// there means that none may occur; a null logLine checks nothing.
struct Case {
    const char* name;
    const char* protocol;
    Bytes reply;
    std::vector<Bytes> sent;          // commands the handler sends back
    bool battery;                     // emit_battery_level_update with 87.5
    const char* notification;         // info notification text, or null
    const char* logLine;              // a line that must be logged, or null
};

TEST(CommandEventHandler, RepliesAndTheirEffects) {
    // The failing cases differ from the good ones in the status byte, 0xF0 instead of 0xF1, or in
    // a level that is not finite. The get clock reply carries a zero time, which reads 01:00:00 in
    // the expected text because that is written at UTC+1.
    const Case cases[] = {
        {"battery", PROTOCOL_TOLVAR, batteryReply(0xF1, 87.5f), {}, true, nullptr, "Emitting battery level update to frontend"},
        {"pexa battery", PROTOCOL_PEXA, batteryReply(0xF1, 87.5f), {}, true, nullptr, nullptr},
        {"battery with error status", PROTOCOL_TOLVAR, batteryReply(0xF0, 87.5f), {}, false, nullptr, nullptr},
        {"battery NaN", PROTOCOL_TOLVAR, batteryReply(0xF1, NAN), {}, false, nullptr, "Invalid battery level value received"},
        {"battery infinite", PROTOCOL_TOLVAR, batteryReply(0xF1, INFINITY), {}, false, nullptr, "Invalid battery level value received"},
        {"update clock ok", PROTOCOL_TOLVAR, {0xF6, 0x01, 0xF1}, {GET_CLOCK_COMMAND_TOLVAR}, false, nullptr,
         "Successful update clock response, sending get clock"},
        {"update clock failed", PROTOCOL_TOLVAR, {0xF6, 0x01, 0xF0}, {}, false, nullptr, nullptr},
        {"get clock", PROTOCOL_TOLVAR, {0xF6, 0x02, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00}, {}, false,
         "Get clock response: 1970-01-01 01:00:00 (UTC+1)", "Detected get clock response"},
        {"kr28 ignores battery", PROTOCOL_KR28, batteryReply(0xF1, 87.5f), {}, false, nullptr, nullptr},
        {"kr28 ignores clock", PROTOCOL_KR28, {0xF6, 0x01, 0xF1}, {}, false, nullptr, nullptr},
        {"empty", PROTOCOL_TOLVAR, {}, {}, false, nullptr, "Empty command response received. Ignoring."},
        {"unknown", PROTOCOL_TOLVAR, {0xF6, 0x7E, 0xF1}, {}, false, nullptr, "Unknown command response received. Ignoring."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and callback records outlive a case; without a reset here, an earlier case's calls
        // would be counted again.
        RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
        RecordedCallbacks::instance().clear();
        const auto protocol = makeProtocol(c.protocol);
        std::vector<Bytes> sent;
        const int origin = 0;
        {
            CommandEventHandler handler(*protocol, [&](const Bytes& command) { sent.push_back(command); }, "dev-1",
                                        &origin);
            EventBus::getInstance().publish(COMMAND_RESPONSE_EVENT, c.reply, &origin);
        }
        EXPECT_EQ(sent, c.sent);
        const auto levels = RecordedCallbacks::instance().callsNamed("battery_level_update");
        ASSERT_EQ(levels.size(), c.battery ? 1u : 0u);
        if (c.battery) {
            EXPECT_EQ(levels[0].deviceId, "dev-1");
            EXPECT_FLOAT_EQ(levels[0].number, 87.5f);
        }
        const auto notes = RecordedCallbacks::instance().callsNamed("notifications");
        ASSERT_EQ(notes.size(), c.notification ? 1u : 0u);
        if (c.notification) {
            const auto json = nlohmann::json::parse(notes[0].text);
            EXPECT_EQ(json["message"], c.notification);
            EXPECT_EQ(json["type"], "info");
        }
        if (c.logLine) {
            const auto messages = log.messages();
            EXPECT_NE(std::find(messages.begin(), messages.end(), c.logLine), messages.end()) << c.logLine;
        }
    }
}

// The two int objects are equal in value but differ in address, and the address is what tells
// connections apart. A null send callback is enough because a battery reply sends no command.
TEST(CommandEventHandler, OtherConnectionsRepliesAreIgnoredAndUnsubscribedAfterDestruction) {
    RecordingLogger::install(LogLevel::INFO);
    RecordedCallbacks::instance().clear();
    const auto protocol = makeProtocol(PROTOCOL_TOLVAR);
    const int mine = 0;
    const int other = 0;
    {
        CommandEventHandler handler(*protocol, nullptr, "mine", &mine);
        EventBus::getInstance().publish(COMMAND_RESPONSE_EVENT, batteryReply(0xF1, 50.0f), &other);
        EXPECT_TRUE(RecordedCallbacks::instance().callsNamed("battery_level_update").empty());
        EventBus::getInstance().publish(COMMAND_RESPONSE_EVENT, batteryReply(0xF1, 50.0f), &mine);
        EXPECT_EQ(RecordedCallbacks::instance().callsNamed("battery_level_update").size(), 1u);
    }
    EventBus::getInstance().publish(COMMAND_RESPONSE_EVENT, batteryReply(0xF1, 50.0f), &mine);
    EXPECT_EQ(RecordedCallbacks::instance().callsNamed("battery_level_update").size(), 1u);
}

// A good update clock reply makes the handler send a command. The callback blocks there, which
// keeps the delivery open while another thread destroys the handler.
TEST(CommandEventHandler, DestructionWaitsForADeliveryInProgress) {
    RecordingLogger::install(LogLevel::INFO);
    const auto protocol = makeProtocol(PROTOCOL_TOLVAR);
    const int origin = 0;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> release{false};
    std::atomic<bool> destroyed{false};
    auto handler = std::make_unique<CommandEventHandler>(
        *protocol,
        [&](const Bytes&) {
            inCallback = true;
            while (!release) {
                std::this_thread::yield();
            }
        },
        "dev", &origin);
    std::thread delivery([&] { EventBus::getInstance().publish(COMMAND_RESPONSE_EVENT, {0xF6, 0x01, 0xF1}, &origin); });
    // The destroyer starts only once the delivery is inside the callback; otherwise destruction
    // could finish first, with no delivery to wait for.
    while (!inCallback) {
        std::this_thread::yield();
    }
    std::thread destroyer([&] {
        handler.reset();
        destroyed = true;
    });
    // Gives the destroyer time to reach its wait. A slow start of that thread weakens the check
    // but cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed) << "handler destroyed while its delivery ran";
    // Must come before the joins: the destroyer waits for the delivery, and the delivery waits for
    // this flag.
    release = true;
    delivery.join();
    destroyer.join();
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace quenza
