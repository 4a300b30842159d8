#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/bluetooth/platform/serial_queue.hpp"
#include "device/bluetooth/platform/sim/sim_config.hpp"
#include "device/bluetooth/platform/sim/sim_headset.hpp"

namespace quenza::testing {

// The simulated headsets served over UNIX stream sockets, as the BlueZ
// backend's test seam expects them in `folder`: one listening socket per
// address and channel ("<AA_BB_..>-<channel>.sock") and the headset's SPP
// record serialised by libbluetooth ("<AA_BB_..>.sdp"). The headsets are the
// simulator's own, with its command table. Each read from the host is handed
// to the headset as one command: the host writes a command and waits for its
// reply before the next.
// Threads: one poll thread accepts and reads; the headsets run on `queue_`;
// `mutex_` guards the connection table.
class SocketHeadsets final : private sim::HeadsetLink {
public:
    SocketHeadsets(const sim::Config& config, std::string folder);
    ~SocketHeadsets() override;
    SocketHeadsets(const SocketHeadsets&) = delete;
    SocketHeadsets& operator=(const SocketHeadsets&) = delete;

    const std::string& folder() const { return folder_; }
    // Frames the headset has sent in its current stream.
    std::uint64_t framesSent(const std::string& address);
    // Connections of the headset accepted so far.
    int connections(const std::string& address);
    // Ends every connection of the headset abruptly, as a link that drops.
    void resetLinks(const std::string& address);

private:
    struct Listener {
        int fd = -1;
        std::string address;
        std::uint8_t channelId = 0;
    };
    struct Connection {
        int fd = -1;
        std::string address;
    };

    void send(RfcommChannelHandle channel, const Bytes& bytes) override;
    void dropLink(const std::string& address) override;
    void run();
    void accept(const Listener& listener);
    void read(RfcommChannelHandle handle, int fd);

    const std::string folder_;
    std::map<std::string, std::unique_ptr<sim::Headset>> headsets_;
    std::vector<Listener> listeners_;
    std::mutex mutex_;
    std::map<RfcommChannelHandle, Connection> connections_;
    RfcommChannelHandle nextHandle_ = 1;
    int wakeFd_ = -1;
    bool stopping_ = false;
    std::thread thread_;
    // Declared last: stopped first, before the headsets it runs go.
    SerialQueue queue_{"com.quenza.test.socket-headsets"};
};

}  // namespace quenza::testing
