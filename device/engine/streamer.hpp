#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quenza {

class Packet;

// A named consumer of one connection's decoded packets. The device API finds
// and removes streamers by name; a streamer takes packets only while the
// connection's status is one of its accepted statuses.
class Streamer {
public:
    Streamer(std::string name, std::vector<std::string> acceptedStatuses)
        : name(std::move(name)), acceptedStatuses(std::move(acceptedStatuses)) {}
    virtual ~Streamer() = default;
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    virtual void handlePacket(const std::shared_ptr<Packet>& packet) = 0;
    virtual void flush() = 0;

    bool accepts(const std::string& status) const {
        for (const auto& accepted : acceptedStatuses) {
            if (accepted == status) {
                return true;
            }
        }
        return false;
    }

    const std::string name;
    const std::vector<std::string> acceptedStatuses;
};

}  // namespace quenza
