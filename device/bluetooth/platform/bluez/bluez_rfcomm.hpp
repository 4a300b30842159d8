#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"
#include "device/bluetooth/platform/rfcomm_platform.hpp"
#include "device/bluetooth/platform/serial_queue.hpp"

namespace quenza::bluez {

// Classic Bluetooth over stream sockets. One delivery thread runs one epoll
// loop: it finishes connects, reads every channel and makes every delegate
// call, in order. SDP look-ups (which block in libbluetooth) run on a queue of
// their own and hand their answer to the delivery thread.
// Threads: any thread calls the platform operations; `mutex_` guards the
// channel table, the SDP results and the posted work. No delegate call is made
// with `mutex_` held.
class BluezRfcomm final : public RfcommPlatform {
public:
    // `localAdapter` answers the address of the adapter a link to the device
    // (canonical address) leaves from; empty when the system does not know it.
    using LocalAdapter = std::function<std::string(const std::string&)>;
    BluezRfcomm(std::unique_ptr<RfcommSockets> sockets, LocalAdapter localAdapter,
                std::chrono::milliseconds openTimeout = std::chrono::seconds(10));
    // Stops and joins the delivery thread; open sockets are closed.
    ~BluezRfcomm() override;

    std::string findDevice(const std::string& address) override;
    ServiceRecordLookup lookUpServiceRecord(const std::string& address, const std::uint8_t (&uuid)[16]) override;
    std::uint32_t performSdpQuery(const std::string& address, std::weak_ptr<RfcommDelegate> delegate) override;
    std::uint32_t openChannelAsync(const std::string& address, std::uint8_t channelId,
                                   std::weak_ptr<RfcommDelegate> delegate, RfcommChannelHandle& channel) override;
    std::uint32_t writeSync(RfcommChannelHandle channel, const std::uint8_t* bytes, std::size_t length) override;
    std::uint32_t closeChannel(RfcommChannelHandle channel) override;

private:
    // The socket stays open while a writer holds it, so a close cannot hand
    // its number to another socket under that writer.
    struct Socket {
        explicit Socket(int descriptor) : fd(descriptor) {}
        ~Socket();
        const int fd;
        std::mutex writing;  // one writer at a time, so writes never interleave
    };
    struct Channel {
        std::shared_ptr<Socket> socket;
        std::weak_ptr<RfcommDelegate> delegate;
        bool open = false;
        bool closing = false;
        std::chrono::steady_clock::time_point openDeadline;
    };

    void run();
    void post(std::function<void()> work);
    void connected(RfcommChannelHandle handle);
    void readable(RfcommChannelHandle handle);
    void finishOpen(RfcommChannelHandle handle, std::uint32_t status);
    void deliverClosed(RfcommChannelHandle handle, std::uint32_t reason = RFCOMM_SUCCESS);
    int nextTimeoutMs();
    void expireOpens();

    const std::unique_ptr<RfcommSockets> sockets_;
    const LocalAdapter localAdapter_;
    const std::chrono::milliseconds openTimeout_;
    int epoll_ = -1;
    int wakeFd_ = -1;

    std::mutex mutex_;
    std::map<RfcommChannelHandle, Channel> channels_;
    RfcommChannelHandle nextHandle_ = 1;
    std::map<std::string, ServiceRecordLookup> records_;
    std::vector<std::function<void()>> work_;
    bool stopping_ = false;

    std::thread thread_;
    // Declared last: drained and joined first, before the loop it posts to stops.
    SerialQueue sdpQueue_{"com.quenza.bluez.sdp"};
};

// The platform's result code for a connect that failed with this errno.
std::uint32_t rfcommStatusForErrno(int error);

}  // namespace quenza::bluez
