// The kernel side of RFCOMM and SDP. Nothing here can run without a Bluetooth
// adapter and a kernel with AF_BLUETOOTH, so it stays small and plain; what is
// above it is tested over UNIX sockets.
#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/bluetooth/platform/bluez/rfcomm_sockets.hpp"
#include "device/bluetooth/platform/bluez/sdp_record.hpp"

namespace quenza::bluez {
namespace {

using Clock = std::chrono::steady_clock;
// libbluetooth's own SDP waits are the kernel's connect (tens of seconds on a
// weak link) and 20 s per response; the queue of queries is serial and the
// attach waits about 5 s for its command channel, so one query gets this long.
constexpr auto SDP_DEADLINE = std::chrono::seconds(4);

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for a non-blocking connect until the deadline; 0 or the errno.
int finishConnect(int fd, Clock::time_point deadline) {
    while (true) {
        pollfd ready{fd, POLLOUT, 0};
        const int r = poll(&ready, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return errno;
        }
        if (r == 0) {
            return ETIMEDOUT;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) {
            return errno;
        }
        return error;
    }
}

// Shuts the socket down at the deadline unless released first, so that a
// search libbluetooth waits on ends then.
class Watchdog {
public:
    Watchdog(int fd, Clock::time_point deadline)
        : thread_([this, fd, deadline] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_until(lock, deadline, [this] { return released_; })) {
                  shutdown(fd, SHUT_RDWR);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool released_ = false;
    std::thread thread_;  // last: starts once the rest is in place
};

class KernelSockets final : public RfcommSockets {
public:
    SocketAttempt connect(const std::string& local, const std::string& address, std::uint8_t channelId) override {
        sockaddr_rc source{};
        source.rc_family = AF_BLUETOOTH;
        source.rc_channel = 0;
        sockaddr_rc target{};
        target.rc_family = AF_BLUETOOTH;
        target.rc_channel = channelId;
        if (str2ba(local.c_str(), &source.rc_bdaddr) < 0 || str2ba(address.c_str(), &target.rc_bdaddr) < 0) {
            return {-1, EINVAL};
        }
        const int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
        if (fd < 0) {
            return {-1, errno};
        }
        // From the adapter that holds the pairing, not whichever the kernel picks.
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) < 0) {
            const int error = errno;
            close(fd);
            return {-1, error};
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0 && errno != EINPROGRESS) {
            const int error = errno;
            close(fd);
            return {-1, error};
        }
        return {fd, 0};
    }

    SdpAnswer queryServiceRecord(const std::string& local, const std::string& address) override {
        const auto deadline = Clock::now() + SDP_DEADLINE;
        bdaddr_t source{};
        bdaddr_t target{};
        if (str2ba(local.c_str(), &source) < 0 || str2ba(address.c_str(), &target) < 0) {
            return {EINVAL, {}};
        }
        // libbluetooth refuses SDP_RETRY_IF_BUSY with SDP_NON_BLOCKING (EINVAL).
        sdp_session_t* session = sdp_connect(&source, &target, SDP_NON_BLOCKING);
        if (session == nullptr) {
            return {errno != 0 ? errno : EHOSTDOWN, {}};
        }
        const int fd = sdp_get_socket(session);
        if (const int error = finishConnect(fd, deadline); error != 0) {
            sdp_close(session);
            return {error, {}};
        }
        // libbluetooth's search expects a blocking socket.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        uuid_t serialPort;
        sdp_uuid16_create(&serialPort, SERIAL_PORT_SVCLASS_ID);
        sdp_list_t* search = sdp_list_append(nullptr, &serialPort);
        std::uint32_t range = 0x0000FFFF;
        sdp_list_t* attributes = sdp_list_append(nullptr, &range);
        sdp_list_t* records = nullptr;
        SdpAnswer answer;
        int searched = 0;
        int failure = 0;
        {
            // Released before the session closes its socket.
            Watchdog watchdog(fd, deadline);
            searched = sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records);
            failure = errno;
        }
        if (searched < 0) {
            answer.error = Clock::now() >= deadline ? ETIMEDOUT : failure != 0 ? failure : EIO;
        }
        for (sdp_list_t* item = records; item != nullptr; item = item->next) {
            auto* record = static_cast<sdp_record_t*>(item->data);
            if (!answer.record.hasRecord) {
                answer.record = serialPortRecord(record);
            }
            sdp_record_free(record);
        }
        sdp_list_free(records, nullptr);
        sdp_list_free(attributes, nullptr);
        sdp_list_free(search, nullptr);
        sdp_close(session);
        return answer;
    }
};

}  // namespace

std::unique_ptr<RfcommSockets> makeKernelSockets() { return std::make_unique<KernelSockets>(); }

}  // namespace quenza::bluez
