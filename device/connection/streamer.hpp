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

    // Bursts. The read loop on the connection thread hands over the packets
    // decoded from one burst of arriving bytes (the blocks it takes off the
    // connection's byte queue until it finds the queue empty) through
    // handleBurstPacket, and calls endBurst on every streamer of the list
    // once the burst is over: before it waits for bytes again, and when it
    // ends. A streamer may keep a burst's packets until endBurst, but never
    // past it; its flush and its destruction also end what it keeps (a
    // streamer taken out of the list during a burst is not told). Every other
    // caller (the Bluetooth Low Energy queue, tests) uses handlePacket, which
    // keeps nothing. Why two hooks with defaults rather than thread-local
    // state or thread ids: only the read loop knows where a burst ends, and
    // the entry a packet comes through says whether an end will follow, so a
    // streamer called from another thread meanwhile is never taken for part
    // of the burst, and streamers that do not batch change nothing.
    virtual void handleBurstPacket(const std::shared_ptr<Packet>& packet) { handlePacket(packet); }
    virtual void endBurst() {}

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
