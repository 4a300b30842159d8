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

// Where a served headset listens and how its SPP record is published: UNIX
// sockets and files for the backend's test seam, or the kernel's RFCOMM and
// bluetoothd's SDP server on the real stack.
class HeadsetEndpoints {
public:
    virtual ~HeadsetEndpoints() = default;
    // A listening, non-blocking stream socket for that headset's channel.
    virtual int listen(const sim::DeviceConfig& headset, std::uint8_t channelId) = 0;
    // Makes the headset's serialised SPP record findable by SDP.
    virtual void publish(const sim::DeviceConfig& headset, const std::vector<std::uint8_t>& record) = 0;
};

// UNIX stream sockets in `folder`, as the BlueZ backend's test seam expects
// them: one listening socket per address and channel ("<AA_BB_..>-<channel>.sock")
// and the SPP record serialised by libbluetooth ("<AA_BB_..>.sdp").
std::unique_ptr<HeadsetEndpoints> unixEndpoints(const std::string& folder);

// The simulated headsets served as RFCOMM peers over the given endpoints. The
// headsets are the simulator's own, with its command table. Each read from
// the host is handed to the headset as one command: the host writes a command
// and waits for its reply before the next.
// Threads: one poll thread accepts and reads; the headsets run on `queue_`;
// `mutex_` guards the connection table.
class SocketHeadsets final : private sim::HeadsetLink {
public:
    SocketHeadsets(const sim::Config& config, std::string folder);
    SocketHeadsets(const sim::Config& config, std::unique_ptr<HeadsetEndpoints> endpoints);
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
    void resetChannel(RfcommChannelHandle channel, std::uint32_t reason) override;
    void run();
    void accept(const Listener& listener);
    void read(RfcommChannelHandle handle, int fd);

    std::string folder_;
    // Kept: a published record may live only as long as its publisher.
    std::unique_ptr<HeadsetEndpoints> endpoints_;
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
