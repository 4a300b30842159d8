/*
 * Listens on the event bus for command replies, has the protocol name each one and routes it to
 * the clock or battery handling. A confirmed clock update triggers a request for the clock, whose
 * reply comes back along the same path and is shown as a notification; a battery reply goes to the
 * frontend as a level. Failures are logged and dropped here, so no exception from the processing
 * reaches the bus. A core shared with the subscription settles races between a delivery and the
 * handler's destruction.
 */
#include "device/engine/command_event_handler.hpp"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "device/engine/clock_payload.hpp"
#include "device/engine/event_bus.hpp"
#include "device/base/headset_commands.hpp"
#include "device/engine/notifications.hpp"
#include "device/base/shell_callbacks.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/command_replies.hpp"
#include "device/protocols/protocol_factory.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {
namespace {

using command_replies::DIRECT_REPLY;
using command_replies::STATUS_FAILED;
using command_replies::STATUS_OK;
// These codes are compared with the second byte of a reply, which tells which command it answers.
constexpr std::uint8_t kGetClock = 0x02;
constexpr std::uint8_t kUpdateClock = 0x01;
constexpr std::uint8_t kBattery = 0x05;

// Only a model whose replies arrive in the data stream has them handled here.
bool handlesReplies(const std::string& protocolName) {
    return modelTraits(protocolName).setUp == SetUpFamily::SharedChannel;
}

}  // namespace

CommandEventHandler::CommandEventHandler(const VeltranaProtocol& protocol, SendCallback sendCallback,
                                         const std::string& deviceId, const void* origin)
    : protocol(protocol), sendCallback(std::move(sendCallback)), deviceId(deviceId), core(std::make_shared<Core>()) {
    // The name later selects the model traits that decide whether replies are handled, so an empty
    // one is replaced by the default.
    protocolName = protocol.name();
    if (protocolName.empty()) {
        log::info("Warning: Empty protocol name detected, using default");
        protocolName = DEFAULT_PROTOCOL;
    }
    log::info("CommandEventHandler created");
    // Set before subscribing, because a reply may be delivered as soon as the subscription exists.
    core->handler = this;
    // The subscription holds the core, not the handler, so a delivery that
    // races with destruction finds it inactive instead of a freed handler.
    subscriptionId = EventBus::getInstance().subscribe(
        COMMAND_RESPONSE_EVENT,
        [core = core](const Bytes& data) {
            // Held for the whole delivery, so the destructor waits until the handler is no longer
            // in use, while deliveries do not block one another. The handler must therefore not be
            // destroyed from within its own delivery, for example by the send callback: the
            // destructor would wait for a lock its own thread holds.
            std::shared_lock lock(core->mutex);
            if (!core->active) {
                log::info("Warning: Command event handler is no longer valid, ignoring command response");
                return;
            }
            core->handler->onCommandResponse(data);
        },
        origin);
}

CommandEventHandler::~CommandEventHandler() {
    // Cleared ahead of the lock so that a delivery that has not yet reached its isActive check
    // gives up early.
    isActive = false;
    {
        // Waits for running deliveries to end; a delivery that gets the lock afterwards sees the
        // inactive core and returns without touching the handler.
        std::unique_lock lock(core->mutex);
        core->active = false;
        core->handler = nullptr;
    }
    // An exception leaving a destructor would end the program, so a failed unsubscribe is
    // swallowed. The core is already inactive by then, so a subscription left behind does no work.
    try {
        EventBus::getInstance().unsubscribe(COMMAND_RESPONSE_EVENT, subscriptionId);
    } catch (...) {
    }
    log::info("CommandEventHandler destroyed");
}

void CommandEventHandler::onCommandResponse(const Bytes& data) {
    try {
        log::debug("Processing command response...");
        const Bytes reply = data;
        if (reply.empty()) {
            log::debug("Empty command response received. Ignoring.");
            return;
        }
        if (!isActive) {
            log::info("Warning: Handler is no longer valid, aborting command processing");
            return;
        }
        std::string type;
        try {
            // A throw and an empty name both mean that the reply is dropped, but they are logged
            // differently.
            type = protocol.getCommandType(reply);
        } catch (const std::exception& error) {
            log::info(std::string("Exception getting command type: ") + error.what());
            return;
        }
        if (type.empty()) {
            log::info("Unknown command response received. Ignoring.");
            return;
        }
        log::info("Identified command response for " + type);
        // Both clock types share one handler, which tells them apart again by the code in the
        // reply. Other named types are only logged.
        if (type == "GET_CLOCK") {
            log::info("Processing GET_CLOCK response via event bus");
            handleClockResponse(reply);
        } else if (type == "UPDATE_CLOCK") {
            log::info("Processing UPDATE_CLOCK response via event bus");
            handleClockResponse(reply);
        } else if (type == "GET_BATTERY_LEVEL") {
            log::info("Processing GET_BATTERY_LEVEL response via event bus");
            handleBatteryLevelResponse(reply);
        }
    } catch (const std::exception&) {
        log::info("Exception in onCommandResponse");
    } catch (...) {
        log::info("Unknown exception in onCommandResponse");
    }
}

void CommandEventHandler::handleClockResponse(const Bytes& data) {
    try {
        log::info("Handling clock response via event bus");
        if (!handlesReplies(protocolName)) {
            return;
        }
        // Three bytes cover the marker, the command code and the status, all that an update reply
        // needs here.
        if (data.size() < 3) {
            log::info("Clock response too small, expected at least 3 bytes");
            return;
        }
        if (data[0] != DIRECT_REPLY) {
            log::debug("Invalid command response header format");
            return;
        }
        if (data[1] == kGetClock) {
            log::info("Detected get clock response");
            log::info("Parsed get clock response: ");
            // The clock bytes follow the three header bytes, so a full reply has nine.
            // parseClockResponse checks the length itself and returns an error text for a shorter
            // one.
            const std::string clock = parseClockResponse(data, 3);
            log::info(clock);
            notifyInfo("Get clock response: " + clock);
        } else if (data[1] == kUpdateClock) {
            log::info("Detected update clock response");
        } else {
            log::info("Unknown command detected");
            return;
        }
        if (data[2] == STATUS_OK) {
            // Only an update leads to another command. A clock reply sends nothing, so the
            // exchange ends after one read-back instead of looping.
            if (data[1] == kUpdateClock) {
                log::info("Successful update clock response, sending get clock");
                if (sendCallback) {
                    sendCallback(GET_CLOCK_COMMAND_TOLVAR);
                }
            }
        } else if (data[2] == STATUS_FAILED) {
            log::debug("Command failed with error");
        } else {
            log::debug("Invalid command status");
        }
    } catch (const std::exception&) {
        log::info("Exception in handleClockResponse");
    } catch (...) {
        log::info("Unknown exception in handleClockResponse");
    }
}

void CommandEventHandler::handleBatteryLevelResponse(const Bytes& data) {
    try {
        log::trace("Processing battery response (" + std::to_string(data.size()) + " bytes)");
        if (!handlesReplies(protocolName)) {
            return;
        }
        // Seven bytes are the three header bytes plus a four-byte float. The length is tested
        // first, so the indexing after it stays in range.
        if (data.size() >= 7 && data[0] == DIRECT_REPLY && data[1] == kBattery && data[2] == STATUS_OK) {
            log::trace("Valid battery response format detected");
            float level = 0.0f;
            const std::uint32_t bits = static_cast<std::uint32_t>(data[3]) | static_cast<std::uint32_t>(data[4]) << 8 |
                                       static_cast<std::uint32_t>(data[5]) << 16 |
                                       static_cast<std::uint32_t>(data[6]) << 24;
            // Copying the bits reinterprets them as a float without breaking aliasing rules: 00 00
            // 96 42 gives 0x42960000, which is 75.0.
            std::memcpy(&level, &bits, sizeof level);
            // Arbitrary bytes can form a NaN or an infinity, which must not reach the frontend as
            // a level.
            if (!std::isfinite(level)) {
                log::debug("Invalid battery level value received");
                return;
            }
            std::ostringstream text;
            // The six-decimal text is for the log only; the frontend gets the float itself.
            text << std::fixed << std::setprecision(6) << level;
            log::trace("Battery level parsed: " + text.str() + "%");
            log::info("Emitting battery level update to frontend");
            try {
                emit_battery_level_update(deviceId.c_str(), level);
            } catch (const std::exception& error) {
                log::debug(std::string("Exception emitting battery level update: ") + error.what());
            } catch (...) {
                log::debug("Unknown exception emitting battery level update.");
            }
            return;
        }
        log::debug("Invalid battery response format");
    } catch (const std::exception& error) {
        log::debug(std::string("Exception in handleBatteryLevelResponse: ") + error.what());
    } catch (...) {
        log::debug("Unknown exception in handleBatteryLevelResponse");
    }
}

}  // namespace quenza
