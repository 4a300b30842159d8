/*
 * Opens RFCOMM listening sockets on the headsets' controllers and registers their service records
 * through one SDP session held for the object's lifetime. listen() notes each socket under its
 * headset's address, and requireAuthentication() later uses that list to raise the security of
 * sockets already listening. Callers hold only the HeadsetEndpoints interface, so the free
 * function casts back to reach that extra step.
 */
#include "device/testing/real_bluetooth/kernel_headset_endpoints.hpp"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace quenza::testing {
namespace {

bdaddr_t addressOf(const std::string& text) {
    bdaddr_t address{};
    if (str2ba(text.c_str(), &address) < 0) {
        throw std::runtime_error("not a Bluetooth address: " + text);
    }
    return address;
}

class KernelEndpoints final : public HeadsetEndpoints {
public:
    KernelEndpoints() {
        bdaddr_t any{};
        // Bytes are stored lowest first, so this is BlueZ's BDADDR_LOCAL, which makes sdp_connect
        // use the SDP server's local socket instead of a radio link.
        bdaddr_t local{{0, 0, 0, 0xff, 0xff, 0xff}};
        session_ = sdp_connect(&any, &local, SDP_RETRY_IF_BUSY);
        if (session_ == nullptr) {
            throw std::runtime_error(std::string("no local SDP server (bluetoothd --compat): ") + std::strerror(errno));
        }
    }
    ~KernelEndpoints() override { sdp_close(session_); }

    int listen(const sim::DeviceConfig& headset, std::uint8_t channelId) override {
        sockaddr_rc local{};
        local.rc_family = AF_BLUETOOTH;
        local.rc_bdaddr = addressOf(headset.address);
        local.rc_channel = channelId;
        const int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_RFCOMM);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 || ::listen(fd, 8) < 0) {
            // Kept before close(), which may overwrite errno.
            const int error = errno;
            if (fd >= 0) {
                close(fd);
            }
            throw std::runtime_error("cannot listen on " + headset.address + " channel " + std::to_string(channelId) +
                                     ": " + std::strerror(error));
        }
        // Only a note of the descriptor for requireAuthentication(): the caller gets the same one,
        // and this class does not close it.
        listening_[headset.address].push_back(fd);
        return fd;
    }

    bool requireAuthentication(const std::string& address) {
        const auto found = listening_.find(address);
        if (found == listening_.end()) {
            return false;
        }
        bt_security security{};
        security.level = BT_SECURITY_MEDIUM;
        // Links accepted later take their security level from the listening socket. The loop stops
        // at the first refusal, so sockets before it already have the new level when false is
        // returned.
        for (const int fd : found->second) {
            if (setsockopt(fd, SOL_BLUETOOTH, BT_SECURITY, &security, sizeof security) < 0) {
                return false;
            }
        }
        return true;
    }

    void publish(const sim::DeviceConfig& headset, const std::vector<std::uint8_t>& record) override {
        bdaddr_t device = addressOf(headset.address);
        std::uint32_t handle = 0;
        // The library takes a pointer to non-const bytes, hence the copy.
        std::vector<std::uint8_t> pdu = record;
        if (sdp_device_record_register_binary(session_, &device, pdu.data(), static_cast<int>(pdu.size()),
                                              SDP_DEVICE_RECORD, &handle) < 0) {
            throw std::runtime_error("bluetoothd refused the SPP record of " + headset.address + ": " +
                                     std::strerror(errno));
        }
    }

private:
    // The SDP server drops a session's records when the session closes, so it has to stay open for
    // as long as the headsets are to be found.
    sdp_session_t* session_ = nullptr;
    // Written while the headsets are set up, read afterwards.
    std::map<std::string, std::vector<int>> listening_;
};

}  // namespace

std::unique_ptr<HeadsetEndpoints> kernelEndpoints() { return std::make_unique<KernelEndpoints>(); }

bool requireAuthentication(HeadsetEndpoints& endpoints, const std::string& address) {
    // Other kinds of endpoints give a null pointer here and so false.
    auto* kernel = dynamic_cast<KernelEndpoints*>(&endpoints);
    return kernel != nullptr && kernel->requireAuthentication(address);
}

}  // namespace quenza::testing
