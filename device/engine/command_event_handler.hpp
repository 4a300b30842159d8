#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "device/base/bytes.hpp"

namespace quenza {

class VeltranaProtocol;

// One connection's subscriber of command replies: handles the clock and
// battery replies that a shared-channel model (Tolvar, Pexa) sends in its data
// stream, of its own connection only.
// Threads: made and destroyed on the connection or detaching thread; replies
// arrive on the connection thread. Each delivery holds the core's shared lock;
// destruction takes it exclusively, so it waits for deliveries already begun
// and later ones see the handler inactive.
class CommandEventHandler {
public:
    using SendCallback = std::function<void(const Bytes&)>;

    // `origin` identifies the connection whose replies this handler takes.
    CommandEventHandler(const VeltranaProtocol& protocol, SendCallback sendCallback, const std::string& deviceId,
                        const void* origin);
    ~CommandEventHandler();
    CommandEventHandler(const CommandEventHandler&) = delete;
    CommandEventHandler& operator=(const CommandEventHandler&) = delete;

    void onCommandResponse(const Bytes& data);
    void handleClockResponse(const Bytes& data);
    void handleBatteryLevelResponse(const Bytes& data);

    const std::string& getProtocolName() const { return protocolName; }

private:
    struct Core {
        std::shared_mutex mutex;
        bool active = true;
        CommandEventHandler* handler = nullptr;
    };

    const VeltranaProtocol& protocol;
    std::string protocolName;
    SendCallback sendCallback;
    std::atomic<bool> isActive{true};
    std::uint64_t subscriptionId = 0;
    std::string deviceId;
    std::shared_ptr<Core> core;
};

}  // namespace quenza
