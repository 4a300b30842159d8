// The kernel side of the LE link the BlueZ central asks for when bluetoothd
// will not make it. It needs a Bluetooth adapter and a kernel with
// AF_BLUETOOTH, so it stays small; the decision above it is tested with a fake.
#include "device/bluetooth/platform/bluez/le_link_socket.hpp"

#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "device/bluetooth/platform/serial_queue.hpp"

namespace quenza::bluez {
namespace {

// The first dynamic LE credit-based PSM: assigned to no service, so a peer
// that serves none of its own answers the channel request with a refusal.
constexpr unsigned short UNSERVED_LE_PSM = 0x0080;
// The kernel's own LE connect gives up after 20 s; the attach waits less.
constexpr auto LINK_DEADLINE = std::chrono::seconds(10);

std::string errorText(int error) { return std::strerror(error); }

// The socket and the wake-up of one attempt; the socket is the queue's, the
// wake-up anyone's.
struct AttemptState {
    int fd = -1;
    int wake = -1;
    std::atomic<bool> dropped{false};
    ~AttemptState() {
        if (fd >= 0) {
            close(fd);
        }
        if (wake >= 0) {
            close(wake);
        }
    }
};

class KernelAttempt final : public LeLinkAttempt {
public:
    explicit KernelAttempt(std::shared_ptr<AttemptState> state) : state_(std::move(state)) {}
    ~KernelAttempt() override {
        state_->dropped = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(state_->wake, &one, sizeof one);
    }

private:
    std::shared_ptr<AttemptState> state_;
};

// Waits until the connect ends, the deadline passes or the attempt is
// dropped; "" when the link came up.
std::string finish(AttemptState& state) {
    const auto deadline = std::chrono::steady_clock::now() + LINK_DEADLINE;
    while (!state.dropped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return "the LE link was not made within " + std::to_string(LINK_DEADLINE.count()) + " s";
        }
        pollfd ready[2] = {{state.fd, POLLOUT, 0}, {state.wake, POLLIN, 0}};
        const int r = poll(ready, 2, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return errorText(errno);
        }
        if (r == 0 || (ready[0].revents == 0)) {
            continue;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(state.fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) {
            return errorText(errno);
        }
        // The peer refusing our channel is an answer over the LE link: it is up.
        return error == 0 || error == ECONNREFUSED ? "" : errorText(error);
    }
    return "given up";
}

class KernelLeLinks final : public LeLinks {
public:
    std::unique_ptr<LeLinkAttempt> open(const std::string& local, const std::string& address, bool random,
                                        Done done) override {
        auto state = std::make_shared<AttemptState>();
        const std::string started = start(*state, local, address, random);
        auto attempt = std::make_unique<KernelAttempt>(state);
        queue_.async([state, started, done = std::move(done)] {
            const std::string error = started.empty() ? finish(*state) : started;
            // Our channel is refused or useless either way; the link stays while bluetoothd holds ATT.
            if (state->fd >= 0) {
                close(state->fd);
                state->fd = -1;
            }
            done(error);
        });
        return attempt;
    }

private:
    // Opens the socket and starts its connect; "" when under way.
    static std::string start(AttemptState& state, const std::string& local, const std::string& address, bool random) {
        state.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state.wake < 0) {
            return errorText(errno);
        }
        sockaddr_l2 source{};
        source.l2_family = AF_BLUETOOTH;
        source.l2_bdaddr_type = BDADDR_LE_PUBLIC;
        sockaddr_l2 target{};
        target.l2_family = AF_BLUETOOTH;
        target.l2_psm = htobs(UNSERVED_LE_PSM);
        target.l2_bdaddr_type = random ? BDADDR_LE_RANDOM : BDADDR_LE_PUBLIC;
        if (str2ba(local.c_str(), &source.l2_bdaddr) < 0 || str2ba(address.c_str(), &target.l2_bdaddr) < 0) {
            return errorText(EINVAL);
        }
        state.fd = socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_L2CAP);
        if (state.fd < 0) {
            return errorText(errno);
        }
        // From the central's adapter, over LE.
        if (bind(state.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) < 0) {
            return errorText(errno);
        }
        if (connect(state.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0 && errno != EINPROGRESS) {
            return errorText(errno);
        }
        return "";
    }

    SerialQueue queue_{"com.quenza.bluez.le-link"};
};

}  // namespace

std::unique_ptr<LeLinks> makeKernelLeLinks() { return std::make_unique<KernelLeLinks>(); }

}  // namespace quenza::bluez
